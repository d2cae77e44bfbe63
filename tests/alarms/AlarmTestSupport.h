/*
 * Builds expected record bytes by hand and runs nodes through a memory archive, so that tests can
 * compare the two. Chained CBytes calls put a record together, StoreNode gives the bytes a node
 * really writes, and LoadNode feeds bytes back into a node. CFakeNode takes part through its
 * Serialize, which works in both directions. CFakeTrackingDb serves as both the database and the
 * node factory; it owns its sets and nodes and hands out raw pointers to them, while its lookups
 * advance a shared counter that tests can read.
 */
#pragma once
// Pieces shared by the alarm tests: a byte writer for the stored records, written from the
// record tables, small stand-ins for the tracking database and its vehicle, tracker and control
// nodes, and store/load helpers.

#include "alarms/AlarmTrackingDb.h"
#include "alarms/GpsAlarmSet.h"
#include "core/QelArchive.h"
#include "history/GpsNode.h"

#include <QByteArray>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

// Little-endian writer of stored records.
class CBytes
{
public:
    CBytes& U8(uint8_t v) { m_b.append(char(v)); return *this; }
    CBytes& U16(uint16_t v) { return Raw(&v, 2); }
    CBytes& U32(uint32_t v) { return Raw(&v, 4); }
    CBytes& I16(int16_t v) { return Raw(&v, 2); }
    CBytes& I32(int32_t v) { return Raw(&v, 4); }
    CBytes& F32(float v) { return Raw(&v, 4); }
    CBytes& Bytes(const QByteArray& b) { m_b.append(b); return *this; }
    // A stored string: one byte below 255, else 0xFF and a 16-bit length.
    CBytes& Str(const QByteArray& cp1251)
    {
        // The length 255 itself takes the long form, since the byte 0xFF marks it: 254 bytes start
        // with FE, 255 bytes with FF FF 00. The length is cast to 16 bits, so callers keep strings
        // within 65535 bytes.
        if (cp1251.size() < 255)
            U8(uint8_t(cp1251.size()));
        else
            U8(0xFF).U16(uint16_t(cp1251.size()));
        return Bytes(cp1251);
    }
    // The length comes from the terminating zero, so text with embedded zero bytes has to go
    // through Str.
    CBytes& Text(const char* s) { return Str(QByteArray(s)); }
    // A u32 length, then the bytes.
    CBytes& Block(const CBytes& inner) { U32(uint32_t(inner.m_b.size())); return Bytes(inner.m_b); }
    CBytes& Ids(const std::vector<uint32_t>& ids)
    {
        // The count comes first, even for an empty list: {5, 7} gives 02 00 00 00 05 00 00 00 07
        // 00 00 00, and {} gives four zero bytes.
        U32(uint32_t(ids.size()));
        for (uint32_t n : ids)
            U32(n);
        return *this;
    }
    // The reference lives only as long as the writer. Functions that end a chain on a temporary
    // CBytes with Data() return QByteArray by value, so the copy is made before the temporary
    // goes.
    const QByteArray& Data() const { return m_b; }
    int Size() const { return int(m_b.size()); }

private:
    // Copies the value's memory as it lies, so the little-endian order comes from the host the
    // tests run on.
    CBytes& Raw(const void* p, int n) { m_b.append(static_cast<const char*>(p), n); return *this; }
    QByteArray m_b;
};

// A stand-in for vehicles, trackers and controls: an id, a record of its own and a clone count.
class CFakeNode : public CGpsNode
{
public:
    CFakeNode(GpsNodeKind kind, uint32_t nId, QByteArray payload = QByteArray()) : m_nID(nId), m_payload(std::move(payload))
    {
        // The kind belongs to the base class, so it is assigned here and not in the initializer
        // list.
        m_nKind = kind;
    }
    QString GetName() const override { return QStringLiteral("F%1").arg(m_nID); }
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override
    {
        // Only kind, id and payload are carried over; other base state starts as in a new node.
        // Parent and database are noted on the clone, but the parent's own child list is not
        // touched.
        auto p = std::make_unique<CFakeNode>(m_nKind, m_nID, m_payload);
        p->m_pParent = pParent;
        p->m_pCloneOwner = pDb;
        return p;
    }
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int) const override { return nullptr; }
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    // The kind is compared before the cast, which relies on a node of equal kind being a CFakeNode
    // too. A null argument gives false, and payloads are not compared.
    bool IsSame(const CGpsNode* o) const override { return o && o->m_nKind == m_nKind && static_cast<const CFakeNode*>(o)->m_nID == m_nID; }
    // Record: check state, u32 id, string payload.
    void Serialize(CQelArchive& ar, IProgress* p, bool b) override
    {
        // The base goes first because it handles the check state that leads the record.
        CGpsNode::Serialize(ar, p, b);
        if (ar.IsStoring())
        {
            ar << m_nID;
            ar.WriteStringBytes(m_payload);
        }
        else
        {
            ar >> m_nID;
            m_payload = ar.ReadStringBytes();
        }
    }
    // The record this node writes, from the writer above.
    static QByteArray Record(uint32_t nId, const QByteArray& payload, uint32_t nCheck = 1)
    {
        // Id 7 with payload "v" gives 01 00 00 00, 07 00 00 00, 01 76: ten bytes.
        return CBytes().U32(nCheck).U32(nId).Str(payload).Data();
    }

    uint32_t m_nID;
    QByteArray m_payload;
    IGpsNodeDb* m_pCloneOwner = nullptr;
};

// A small tracking database: groups are flattened into lists searched in order.
class CFakeTrackingDb : public IAlarmTrackingDb, public IAlarmNodeFactory
{
public:
    QString GetDbName() const override { return m_strName; }
    GUID GetDbGuid() const override { return m_guid; }
    int GetAlarmSetCount() const override { return int(m_aSets.size()); }
    // A negative index turns into a huge size_t, so at() throws for it just as for one past the
    // end.
    CGpsAlarmSet* GetAlarmSet(int i) const override { return m_aSets.at(size_t(i)).get(); }
    CGpsNode* FindRover(uint32_t nId) const override { ++m_nLookups; return Find(m_aRovers, nId); }
    CGpsNode* FindPhone(uint32_t nId) const override { ++m_nLookups; return Find(m_aPhones, nId); }
    CGpsNode* FindControl(uint32_t nId) const override { ++m_nLookups; return Find(m_aControls, nId); }
    IGpsNodeDb* GetNodeDb() const override { return m_pNodeDb; }

    // Id 0 is a placeholder that loading replaces with the stored id.
    std::unique_ptr<CGpsNode> CreateRover() override { return std::make_unique<CFakeNode>(GPSNODE_ROVER, 0); }
    std::unique_ptr<CGpsNode> CreatePhone() override { return std::make_unique<CFakeNode>(GPSNODE_PHONE, 0); }
    std::unique_ptr<CGpsNode> CreateControl(uint16_t nKind) override
    {
        // Any other kind code yields null, which lets tests present a control of an unknown kind.
        if (nKind == GPSNODE_CTRLPT || nKind == GPSNODE_CTRLAREA)
            return std::make_unique<CFakeNode>(GpsNodeKind(nKind), 0);
        return nullptr;
    }

    CGpsAlarmSet* AddSet(uint32_t nId, const QString& name)
    {
        // Growing the vector moves the unique_ptrs, not the sets, so pointers returned earlier
        // stay valid.
        m_aSets.push_back(std::make_unique<CGpsAlarmSet>());
        m_aSets.back()->m_nID = nId;
        m_aSets.back()->m_strName = name;
        return m_aSets.back().get();
    }
    CFakeNode* AddRover(uint32_t nId, const QByteArray& payload = "v") { return Add(m_aRovers, GPSNODE_ROVER, nId, payload); }
    CFakeNode* AddPhone(uint32_t nId, const QByteArray& payload = "p") { return Add(m_aPhones, GPSNODE_PHONE, nId, payload); }
    CFakeNode* AddControl(GpsNodeKind kind, uint32_t nId, const QByteArray& payload = "c") { return Add(m_aControls, kind, nId, payload); }

    QString m_strName;
    GUID m_guid;
    IGpsNodeDb* m_pNodeDb = nullptr;
    std::vector<std::unique_ptr<CGpsAlarmSet>> m_aSets;
    std::vector<std::unique_ptr<CFakeNode>> m_aRovers, m_aPhones, m_aControls;
    // Mutable because the const Find methods count each call, whether or not it finds a node.
    mutable int m_nLookups = 0;

private:
    static CGpsNode* Find(const std::vector<std::unique_ptr<CFakeNode>>& nodes, uint32_t nId)
    {
        // With duplicate ids the node added first wins; an unknown id falls through to null.
        for (const auto& p : nodes)
            if (p->m_nID == nId)
                return p.get();
        return nullptr;
    }
    static CFakeNode* Add(std::vector<std::unique_ptr<CFakeNode>>& nodes, GpsNodeKind kind, uint32_t nId, const QByteArray& payload)
    {
        nodes.push_back(std::make_unique<CFakeNode>(kind, nId, payload));
        return nodes.back().get();
    }
};

template <typename Node> QByteArray StoreNode(Node& node)
{
    CQelMemFile file(1024);
    {
        CQelArchive ar(&file, CQelArchive::store);
        node.Serialize(ar, nullptr, false);
        // The archive is closed and destroyed before GetData, so the bytes returned are those of a
        // finished record.
        ar.Close();
    }
    return file.GetData();
}

// Loads the node from the bytes; returns the bytes left over.
template <typename Node> qsizetype LoadNode(Node& node, const QByteArray& bytes)
{
    CQelMemFile file(bytes, 0);
    CQelArchive ar(&file, CQelArchive::load);
    node.Serialize(ar, nullptr, false);
    // Zero means that the node consumed the whole record.
    return qsizetype(ar.BytesRemaining());
}
