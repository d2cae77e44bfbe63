/*
 * Tracking-database bytes are built here from the inside out: record helpers return finished byte
 * arrays, set helpers append them behind a count, and FirmsFile joins the lists its schema calls
 * for. GpsDbTest writes such bytes to disk and opens a CGpsDb on them, while FakeAccountService
 * loads them from memory and keeps what the database stores back. FakeGpsMap passes overlay calls
 * on to two inner fakes whose lists tests can inspect. OpenWith relies on SetUp having written the
 * georeference file.
 */
#pragma once
// Pieces of the tracking-database tests: an independent writer of "Firms.gps" and of the records
// inside it (from the layout tables), a fake map model with both overlays, a fake of the
// service's account operations and a fixture with a data folder and a georeference file.

#include "VehicleTestSupport.h"
#include "TrackdbTestSupport.h"

#include "core/Log.h"
#include "support/G2nWriter.h"
#include "support/TestSupport.h"
#include "trackdb/GpsAccountService.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QDir>
#include <QFile>
#include <optional>
#include <sys/stat.h>

// The permission bits of a file or folder; -1 when it cannot be examined.
inline int ModeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file-type bits but keeps set-uid, set-gid and sticky, so a regular file
    // with mode 0100644 gives 0644.
    return int(st.st_mode & 07777);
}

// ---------------------------------------------------------------------------------------------
// Records

inline QByteArray TestGuid()
{
    QByteArray g(16, '\0');
    for (int i = 0; i < 16; ++i)
        g[i] = char(0xA0 + i);
    return g;
}

// A vehicle of the current record schema with the given id and name.
inline QByteArray Vehicle(uint32_t id, const QByteArray& name = "Truck")
{
    VehicleRow row;
    row.id = id;
    row.name = name;
    return VehicleRecord(18, row);
}

inline QByteArray Group(uint32_t id, const QByteArray& name, const QList<QByteArray>& members, uint32_t check = 1)
{
    return GroupRecord(3, check, id, name, members);
}

// A control point of schema 6.
inline QByteArray CtrlPoint(int32_t id, const QByteArray& name = "P", int32_t x = 100, int32_t y = 200)
{
    CBytes f;
    // Only the integer pair follows x and y; the float pair stays 37.5, 55.75, so moving a point
    // through the arguments leaves its floats where they were.
    f.I32(id).Str(name).U32(0).U32(0x00112233).U32(1).F32(37.5f).F32(55.75f).I32(x).I32(y).F32(250.0f).I32(640).U32(0);
    return CBytes().U32(1).U32(6).Block(f).Data();
}

// A control area of schema 6 with a triangle.
inline QByteArray CtrlArea(int32_t id, const QByteArray& name = "A")
{
    CBytes f;
    f.I32(id).Str(name).U32(0x00445566).U32(3);
    f.F32(37.0f).F32(55.0f).I32(0).I32(0);
    f.F32(37.1f).F32(55.0f).I32(100).I32(0);
    f.F32(37.0f).F32(55.1f).I32(0).I32(100);
    f.I32(0).I32(0).I32(100).I32(100);
    // The float box is a corner and a size, not two corners: the triangle spans 37.0 to 37.1 and
    // 55.0 to 55.1, hence 0.1 by 0.1. Both boxes are literals, so changing a corner means changing
    // them too.
    f.F32(37.0f).F32(55.0f).F32(0.1f).F32(0.1f);
    f.U32(0);
    return CBytes().U32(1).U32(6).Block(f).Data();
}

inline QByteArray CtrlSet(int32_t id, const QByteArray& name, const QList<QByteArray>& points,
                          const QList<QByteArray>& areas = {})
{
    CBytes rec;
    // Only the id and name go inside the block. The counts and the records, which bring their own
    // heads, follow it, and a set without areas still ends with a count of 0.
    rec.U32(1).U32(4).Block(CBytes().I32(id).Str(name)).U32(uint32_t(points.size()));
    for (const QByteArray& p : points)
        rec.Bytes(p);
    rec.U32(uint32_t(areas.size()));
    for (const QByteArray& a : areas)
        rec.Bytes(a);
    return rec.Data();
}

// A route of schema 4 along two points, through the given control points.
inline QByteArray Route(int32_t id, const QByteArray& name, const std::vector<int32_t>& controls, float shift = 0)
{
    CBytes f;
    f.I32(id).Str(name).U32(uint32_t(controls.size()));
    for (int32_t c : controls)
        f.I32(c);
    f.U32(120);
    // shift moves the first float pair only: 0.25 turns 37.5 into 37.75. The other point lists
    // stay as they are, so two routes can differ in this one number.
    f.U32(2).F32(37.5f + shift).F32(55.75f).F32(37.6f).F32(55.75f);
    f.U32(2).I32(100).I32(200).I32(300).I32(200);
    f.U32(0);
    f.U32(2).F32(400000.0f).F32(6180000.0f).F32(406000.0f).F32(6180000.0f);
    // The length agrees with the float list just above: 406000 - 400000 with equal second
    // coordinates is 6000. Change them together.
    f.F64(6000.0);
    return CBytes().U32(1).U32(4).Block(f).Data();
}

inline QByteArray RouteSet(int32_t id, const QByteArray& name, const QList<QByteArray>& routes)
{
    CBytes rec;
    rec.U32(1).U32(1).Block(CBytes().I32(id).Str(name)).U32(uint32_t(routes.size()));
    for (const QByteArray& r : routes)
        rec.Bytes(r);
    return rec.Data();
}

inline QByteArray AlarmSet(uint32_t id, const QByteArray& name)
{
    return CBytes().U32(1).U32(1).Block(CBytes().U32(id).Str(name).U32(0)).Data();
}

struct ShareUserRow
{
    uint32_t id;
    QByteArray name;
    QByteArray password;
    std::vector<std::pair<uint32_t, uint32_t>> rights;  // group id, rights bits
};

inline QByteArray ShareRecord(const std::vector<ShareUserRow>& users)
{
    CBytes rec;
    rec.U32(1).Block(CBytes().Str("")).U32(uint32_t(users.size()));
    for (const ShareUserRow& u : users)
    {
        // Each user is a block of its own with the rights count inside it, whereas the user count
        // stands outside the record's leading block.
        CBytes b;
        b.U32(u.id).Str(u.name).Str(u.password).U32(uint32_t(u.rights.size()));
        for (auto [g, r] : u.rights)
            b.U32(g).U32(r);
        rec.U32(1).Block(b);
    }
    return rec.Data();
}

// The built-in users as a new database holds them.
inline QByteArray DefaultShareRecord()
{
    return ShareRecord({{0, "", "", {{0, 15}}}, {1, "", "", {{0, 15}}}});
}

// ---------------------------------------------------------------------------------------------
// "Firms.gps"

struct FirmsContent
{
    uint32_t schema = 9;
    uint32_t time = 1300000000;
    QByteArray guid = TestGuid();
    QByteArray account = "acc";
    QList<QByteArray> firms;
    QList<QByteArray> ctrlSets;
    // A complete record that carries its own user count, which is why FirmsFile writes it with
    // Bytes and not through AppendList.
    QByteArray share = DefaultShareRecord();
    QList<QByteArray> alarmSets;
    QList<QByteArray> phoneSets;
    std::optional<QList<QByteArray>> routeSets = QList<QByteArray>{};  // none: the file ends before
    QByteArray tail;
};

inline void AppendList(CBytes& b, const QList<QByteArray>& records)
{
    b.U32(uint32_t(records.size()));
    for (const QByteArray& r : records)
        b.Bytes(r);
}

// The file as the layout table gives it for s.schema; schema 0 writes the old layout with
// s.time first (a time of 0 included).
inline QByteArray FirmsFile(const FirmsContent& s)
{
    CBytes b;
    if (s.schema == 0)
        b.U32(s.time);
    else
        b.U32(s.schema).U32(s.time).Bytes(s.guid).Str(s.account);
    AppendList(b, s.firms);
    // The limits add up: schema 6 gets firms, control sets and the share record, but no alarm,
    // phone or route sets. Lists filled in for a schema that is too low are left out without
    // notice.
    if (s.schema >= 3)
        AppendList(b, s.ctrlSets);
    if (s.schema >= 6)
        b.Bytes(s.share);
    if (s.schema >= 7)
        AppendList(b, s.alarmSets);
    if (s.schema >= 8)
        AppendList(b, s.phoneSets);
    if (s.schema >= 9 && s.routeSets)
        AppendList(b, *s.routeSets);
    b.Bytes(s.tail);
    return b.Data();
}

// ---------------------------------------------------------------------------------------------
// Fakes

// The map model: vehicle overlays and control overlays in one.
class FakeGpsMap : public IGpsMapOverlays
{
public:
    // A derived map can replace the creation alone, as RealRoverMap does, and leave adding and
    // removing to the inner fake.
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override { return rovers.NewRoverObject(bPhone); }
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override { return rovers.AddRover(std::move(p)); }
    void RemoveRover(IRoverVisObject* p) override { rovers.RemoveRover(p); }
    std::unique_ptr<IControlVisObject> NewCtrlPtObject(const QPoint& pt) override { return controls.NewCtrlPtObject(pt); }
    std::unique_ptr<IControlVisObject> NewCtrlAreaObject() override { return controls.NewCtrlAreaObject(); }
    std::unique_ptr<IRouteVisObject> NewRouteObject() override { return controls.NewRouteObject(); }
    IControlVisObject* AddControl(std::unique_ptr<IControlVisObject> p) override { return controls.AddControl(std::move(p)); }
    IRouteVisObject* AddRoute(std::unique_ptr<IRouteVisObject> p) override { return controls.AddRoute(std::move(p)); }
    void RemoveControl(IControlVisObject* p) override { controls.RemoveControl(p); }
    void RemoveRoute(IRouteVisObject* p) override { controls.RemoveRoute(p); }

    // Listed objects of a kind (5 point, 7 area, 16 route).
    std::vector<CFakeVisObject*> Objects(int nKind) const
    {
        std::vector<CFakeVisObject*> out;
        // The cast is unchecked, so everything in m_aObjects has to be a CFakeVisObject. The
        // returned pointers are borrowed; the list keeps ownership.
        for (const auto& p : controls.m_aObjects)
            if (auto* f = static_cast<CFakeVisObject*>(p.get()); f->m_nKind == nKind)
                out.push_back(f);
        return out;
    }
    // p is compared as an address and never dereferenced, so a test may ask about an object
    // already destroyed. Pass it as the interface type the list holds, because a void pointer gets
    // no base-class adjustment.
    bool Lists(const void* p) const
    {
        for (const auto& q : rovers.listed)
            if (q.get() == p)
                return true;
        for (const auto& q : controls.m_aObjects)
            if (q.get() == p)
                return true;
        return false;
    }

    FakeOverlays rovers;
    CFakeOverlays controls;
};

// The service's account operations over one stored "firms.gps".
class FakeAccountService : public IGpsAccountService
{
public:
    // Registration is global and the destructor sets null instead of restoring an earlier service,
    // so two of these must not overlap in lifetime.
    FakeAccountService() { SetGpsAccountService(this); }
    ~FakeAccountService() override { SetGpsAccountService(nullptr); }

    bool LoadAccount(QString& strError, bool, const QString& strAccount, const QString& strPassword, CGpsDb* pTarget,
                     CGpsDb* pConnection) override
    {
        // Counted and recorded before bFail is looked at, so refused loads show up in nLoads too.
        ++nLoads;
        lastAccount = strAccount;
        lastPassword = strPassword;
        if (bFail)
        {
            strError = QStringLiteral("Сервер не ответил на запрос.");
            return false;
        }
        try
        {
            CQelMemFile file(firms, 0);
            CQelArchive ar(&file, CQelArchive::load);
            pTarget->Serialize(ar, nullptr, pTarget != pConnection);
        }
        catch (const CArchiveException&)
        {
            strError = QStringLiteral("LoadAccount: ArchiveException caught.");
            return false;
        }
        // Reached only after a complete read; a failed load does not touch the target's revision
        // here.
        pTarget->GetShareInfo()->m_nRevision = nRevision;
        return true;
    }
    bool SaveAccount(QString&, bool, const QString&, const QString&, CGpsDb* pDb) override
    {
        ++nSaves;
        CQelMemFile file(1024);
        CQelArchive ar(&file, CQelArchive::store);
        pDb->Serialize(ar, nullptr, false);
        // Closed before the bytes are taken, since anything the archive still held back would be
        // missing from firms.
        ar.Close();
        firms = file.GetData();
        // The service and the database move to the new revision together: from 7 both become 8,
        // and GetAccountVersion then returns 8. A test that raises nRevision alone makes the
        // service look newer than the database.
        pDb->GetShareInfo()->m_nRevision = ++nRevision;
        return true;
    }
    int GetAccountVersion(QString&, CGpsDb*) override { return int(nRevision); }

    QByteArray firms;
    uint32_t nRevision = 7;
    bool bFail = false;
    int nLoads = 0;
    int nSaves = 0;
    QString lastAccount;
    QString lastPassword;
};

// ---------------------------------------------------------------------------------------------
// Fixture

class GpsDbTest : public TempDirTest
{
protected:
    // Widgets of derived fixtures need the application before their members are made.
    GpsDbTest() { EnsureTrackdbTestApp(); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTrackdbTestApp();
        m_oldDebug = g_nDebugLevel;
        g_nDebugLevel = 1;
        // Boxes are collected in order with their text only. The hook captures this, so TearDown
        // has to clear it before the fixture is gone.
        SetMessageBoxHook([this](const QString& text, const QString&) { m_aBoxes.push_back(text); });
        WriteGeoMapping(GeoFile());
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        g_nDebugLevel = m_oldDebug;
        TempDirTest::TearDown();
    }

    QString DataDir() const { return Path(QStringLiteral("Gps")); }
    QString DbFile() const { return DataDir() + QStringLiteral("/Firms.gps"); }
    QString GeoFile() const { return Path(QStringLiteral("area.g2n")); }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }
    void ClearLog() const { QFile::remove(Path(QStringLiteral("Orvo.log"))); }

    // A small valid georeference file: one triangle, stamped with time.
    static void WriteGeoMapping(const QString& path, int32_t time = 1200000000)
    {
        G2nFile file;
        file.time = time;
        // The points must be in place before G2nMakeTriangle looks up their ids. One source unit
        // becomes 1000 target units on each axis, so 37.5, 55.25 maps to 500, 250.
        file.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 1000, 0}, {3, 37.0f, 56.0f, 0, 1000}};
        file.triangles = {G2nMakeTriangle(file, 1, 2, 3)};
        WriteFileBytes(path, WriteG2n(file));
    }

    // Writes the file into a fresh data folder and opens the database on it.
    bool OpenWith(CGpsDb& db, const QByteArray& firms, QString* pError = nullptr)
    {
        // mkpath also succeeds on an existing folder, so a second call within a test replaces
        // Firms.gps but keeps the other files there.
        QDir().mkpath(DataDir());
        WriteFileBytes(DbFile(), firms);
        return db.Open(DataDir(), GeoFile(), pError, false, nullptr);
    }

    QByteArray SavedBytes(CGpsDb& db)
    {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a failed save the bytes returned are whatever the file holds, so db must have been
        // opened on DataDir.
        EXPECT_TRUE(db.SaveDb(true));
        return ReadFileBytes(DbFile());
    }

    ScopedTestKeys m_keys;
    uint32_t m_oldDebug = 0;
    std::vector<QString> m_aBoxes;
};
