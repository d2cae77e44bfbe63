/*
 * Writes vehicle, query and group records in the layout of a chosen schema, and stands in for the
 * map overlay and the node database so that a test can see what was asked of them. Finished
 * records nest as plain bytes: query records go into a vehicle row's queries, and vehicle records
 * into a group's members. Passwords are scrambled with NodeTestKeys, so a reader that takes the
 * installed keys needs a ScopedTestKeys alive. FakeNodeDb passes deletions on to FakeOverlays when
 * one is set, and the map objects made there report their destruction to its counter.
 */
#pragma once
// Fakes and record writers of the vehicle, tracker and group tests.

#include "NodeTestSupport.h"
#include "RoverTestSupport.h"

#include "core/Rc5Crypter.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsNodeDb.h"
#include "history/GpsPhoneSet.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"

#include <QPainter>
#include <map>
#include <string>

// The test's own scrambler constants (the installation's are settings).
inline CCipherKeys NodeTestKeys()
{
    CCipherKeys keys;
    keys.stringKey = {0x0A, 16, 3};  // keys below 32: printable texts need no filler
    return keys;
}

// The padded scrambler from its definition, for texts that need no filler byte.
inline QByteArray ScramblePadded(const QByteArray& text, const CRollingKey& key)
{
    QByteArray out;
    uint8_t s = key.nInitial;
    for (char ch : text)
    {
        const uint8_t x = uint8_t(ch) ^ s;
        // The expectation does not end the loop: an unsuitable text fails the test but still
        // yields bytes.
        EXPECT_TRUE(x >= 32 && x < 128) << "choose a text that needs no filler";
        out += char(x);
        // The next key depends on the current key alone, not on the text. Initial 10, modulus 16
        // and addend 3 give 10, 13, 16, 3, 6; a sum of 128 or more loses 128, so 130 becomes 2.
        unsigned v = unsigned(s % key.nModulus) + key.nAddend;
        s = uint8_t(v >= 128 ? v - 128 : v);
    }
    return out;
}

// The same XOR with no range check and no fold at 128: a sum of 130 stays 130 here. While the sums
// stay below 128, both functions give the same bytes.
inline QByteArray ScrambleNoPad(const QByteArray& text, const CRollingKey& key)
{
    QByteArray out;
    uint8_t k = key.nInitial;
    for (char ch : text)
    {
        out += char(uint8_t(ch) ^ k);
        k = uint8_t(k % key.nModulus + key.nAddend);
    }
    return out;
}

// The fields of a vehicle record, as the record table lists them.
struct VehicleRow
{
    uint32_t check = 1;
    uint32_t id = 4711;
    QByteArray password = "pass12";
    QByteArray password2;  // row 17; the first password when empty
    QByteArray name = "Truck";
    uint32_t color = 0x00FF8040;
    uint32_t mapParam = 77;
    double speed = 90.5;
    QByteArray comment = "note";
    double correction = 2.5;
    uint16_t minFil = 60, minDis = 180, tank = 250;
    uint8_t detect = 0, autoVolume = 0;
    uint8_t round = 0;
    uint16_t step = 10;
    uint8_t disOnStop = 0;
    uint32_t join = 45;
    int32_t engineHours = 3600;
    QByteArray queries;     // the query records
    // Written as it stands, not counted from queries, so a test that fills queries sets this as
    // well.
    uint32_t queryCount = 0;
    QByteArray unknownTail; // bytes of a newer schema inside the block
};

// The order of the writes is the format. Fields newer than the schema are left out silently:
// schema 14 ends its block with the second password, whatever round, step or join hold.
inline QByteArray VehicleRecord(uint32_t schema, const VehicleRow& r)
{
    const CRollingKey key = NodeTestKeys().stringKey;
    CRecordBytes rec;
    rec.U32(r.check).U32(schema);
    if (schema <= 5)
    {
        // Up to schema 5 there is no block, and the queries come before the colour and the fields
        // added later.
        rec.U32(r.id).Str(ScramblePadded(r.password, key)).Str(r.name).U32(r.queryCount).Bytes(r.queries);
        if (schema >= 2)
            rec.U32(r.color).U32(r.mapParam);
        if (schema >= 3)
            rec.F64(r.speed);
        if (schema >= 4)
            rec.Str(r.comment);
        if (schema == 5)
            rec.F64(r.correction);
        return rec.Data();
    }
    CRecordBytes b;
    b.U32(r.id).Str(ScramblePadded(r.password, key)).Str(r.name).U32(r.color).U32(r.mapParam).F64(r.speed);
    b.Str(r.comment).F64(r.correction);
    if (schema >= 13)
        b.U16(r.minFil).U16(r.minDis).U16(r.tank).U8(r.detect).U8(r.autoVolume);
    if (schema >= 14)
        b.Str(ScrambleNoPad(r.password2.isEmpty() ? r.password : r.password2, key));
    if (schema >= 15)
        b.U8(r.round).U16(r.step);
    if (schema >= 16)
        b.U8(r.disOnStop);
    if (schema >= 17)
        b.U32(r.join);
    if (schema >= 18)
        b.I32(r.engineHours);
    // Last inside the block, ahead of the query count, so only a reader that steps over the whole
    // block finds the count. Schemas up to 5 never write it.
    b.Bytes(r.unknownTail);
    rec.Block(b).U32(r.queryCount).Bytes(r.queries);
    return rec.Data();
}

// The check and schema stay outside the block, since the schema decides whether the six values
// come in a block (3 and up) or bare.
inline QByteArray QueryRecord(uint32_t schema, uint32_t check, uint32_t id, int32_t from, int32_t to, int32_t fromBack,
                              int32_t toBack, uint32_t relative)
{
    CRecordBytes v;
    v.U32(id).I32(from).I32(to).I32(fromBack).I32(toBack).U32(relative);
    CRecordBytes rec;
    rec.U32(check).U32(schema);
    if (schema >= 3)
        rec.Block(v);
    else
        rec.Bytes(v.Data());
    return rec.Data();
}

inline QByteArray GroupRecord(uint32_t schema, uint32_t check, uint32_t id, const QByteArray& name,
                              const QList<QByteArray>& members)
{
    CRecordBytes rec;
    rec.U32(check).U32(schema);
    CRecordBytes head;
    head.U32(id).Str(name);
    if (schema >= 3)
        rec.Block(head);
    else
        rec.Bytes(head.Data());
    // Counted from the list, so it cannot disagree with the members that follow.
    rec.U32(uint32_t(members.size()));
    for (const QByteArray& m : members)
        rec.Bytes(m);
    return rec.Data();
}

// A map object that records what it was handed and what its track told it.
class FakeVisObject : public IRoverVisObject
{
public:
    // The counter may be null; otherwise it must outlive the object, whose destructor increments
    // it.
    explicit FakeVisObject(bool bPhone, int* pDeleted) : m_bPhone(bPhone), m_pDeleted(pDeleted) {}
    ~FakeVisObject() override
    {
        if (m_pDeleted)
            ++*m_pDeleted;
    }
    void SetFields(const CRoverVisFields& f) override { fields = f; }
    void SetVisible(int32_t n) override
    {
        fields.nVisible = n;
        // Only this call clears the flag; SetFields replaces nVisible too but leaves the flag
        // alone.
        bPrepared = false;
    }
    void SetTrack(const CRoverTrack* p) override { pTrack = p; }
    void OnTrackChanged(int n) override { changes.push_back(n); }
    bool HasRecentData() const override { return bRecent; }
    const std::vector<CTrajSegment>* GetSegments() const override { return &segments; }

    bool m_bPhone;
    int* m_pDeleted;
    CRoverVisFields fields;
    std::vector<CTrajSegment> segments;
    bool bPrepared = true;
    bool bRecent = false;
    // The track shown, and the changes it reported (IRoverTrackView::TrackChange), in order.
    const CRoverTrack* pTrack = nullptr;
    std::vector<int> changes;
};

class FakeOverlays : public IRoverOverlays
{
public:
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override
    {
        return std::make_unique<FakeVisObject>(bPhone, &nDeleted);
    }
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override
    {
        listed.push_back(std::move(p));
        // The list owns the object. The returned pointer survives growth of the vector, which
        // moves the owners and not the objects.
        return listed.back().get();
    }
    void RemoveRover(IRoverVisObject* p) override
    {
        // Counts calls, including those for an object that is not listed; nDeleted counts real
        // destructions.
        ++nRemoved;
        for (auto it = listed.begin(); it != listed.end(); ++it)
            if (it->get() == p)
            {
                // Erasing destroys the object and invalidates the iterator, hence the immediate
                // return.
                listed.erase(it);
                return;
            }
    }
    std::vector<std::unique_ptr<IRoverVisObject>> listed;
    int nRemoved = 0;
    int nDeleted = 0;
};

// The database side: a data folder, a georeference, deletions and alarms.
class FakeNodeDb : public IGpsNodeDb
{
public:
    QString GetDataDir() const override { return dataDir; }
    IMapLocator* GetVectorMap() override { return pLocator; }
    IMapTransform* GetMapTransform() override { return &transform; }
    void DeleteRover(CGpsRoverInfo* p) override { Delete(p); }
    void DeletePhone(CGpsPhoneInfo* p) override
    {
        ++nPhonesDeleted;
        // A phone's ID therefore lands in deleted as well, next to those of the vehicles.
        Delete(p);
    }
    void ShowAlarmWarning(CGpsRoverInfo* p, CTime32 t) override { alarms.emplace_back(p->m_nID, t.GetTime()); }
    IGpsNodeObserver* GetNodeObserver() override { return pObserver; }

    void Delete(CGpsRoverInfo* p)
    {
        deleted.push_back(p->m_nID);
        if (overlays && p->GetVisObject())
        {
            // The overlay looks the object up by its pointer, so this comes before the detaching.
            overlays->RemoveRover(p->GetVisObject());
            p->DetachVisObject();
        }
        // The cast is unchecked: the parent must be a CGpsFirmInfo. Taking the node out comes
        // last, after every other use of p.
        static_cast<CGpsFirmInfo*>(p->m_pParent)->TakeRover(p);
    }

    QString dataDir;
    IMapLocator* pLocator = nullptr;
    FakeTransform transform;
    FakeOverlays* overlays = nullptr;
    std::vector<uint32_t> deleted;
    int nPhonesDeleted = 0;
    std::vector<std::pair<uint32_t, int32_t>> alarms;
    IGpsNodeObserver* pObserver = nullptr;
};

// Installs the test's scrambler constants for one test and restores the previous ones.
class ScopedTestKeys
{
public:
    // The old keys are copied before the body replaces them, so nested scopes unwind correctly.
    ScopedTestKeys() : m_old(GetCipherKeys()) { SetCipherKeys(NodeTestKeys()); }
    ~ScopedTestKeys() { SetCipherKeys(m_old); }

private:
    CCipherKeys m_old;
};
