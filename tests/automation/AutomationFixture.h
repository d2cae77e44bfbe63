#pragma once
// The automation service under test: a private session bus per test (dbus-daemon of its own),
// a demo workspace with a test vehicle whose day is written from a short table, and a client
// connection that calls the service as an automation client does.

#include "support/FakeGisProcess.h"
#include "support/PrivateBus.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include "account/ControlCommands.h"
#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "core/GeoMapping.h"
#include "core/Time32.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverMapDataItem.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

namespace automation_test {

inline const QString c_strService = QStringLiteral("org.qel.Orvo");

// Waits for a condition that another process or the event loop brings about, at most ms.
template <class F> bool WaitFor(F&& ready, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!ready())
    {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Runs the event loop a pass at a time until ready() holds, at most ms; ready is asked after
// every pass, so a state that lasts a single pass is seen.
template <class F> bool EachPassUntil(F&& ready, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;  // a pass now and then while nothing else happens
    wake.start(20);
    while (!ready())
    {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What the test vehicle's day holds.
struct CTestDay
{
    static constexpr uint32_t c_nVehicle = 990001;
    static constexpr uint32_t c_nTestTracker = 990002;
    static constexpr int32_t c_nSetId = 50;
    int32_t nPointA = 0;
    int32_t nPointB = 0;
    int32_t t0 = 0;     // 10:00 of the day before yesterday
    int32_t tEnd = 0;   // the period's end: the vehicle is inside B then
    int32_t tLast = 0;  // the last record: kind 35 without position
    int nRecords = 0;
    float lonA = 0, latA = 0, lonB = 0, latB = 0, lonFar = 0, latFar = 0;
    uint32_t nUnnamed = 0;  // a demo vehicle whose name the fixture emptied
    uint32_t nTracker = 0;  // a demo tracker
    double dRunKm = 0;      // the period's run as the history store gives it
};

// Packed coordinate: whole degrees x 1,000,000 + minutes x 10,000.
inline int32_t PackCoordinate(float v)
{
    const double a = std::fabs(double(v));
    const double deg = std::floor(a);
    const int32_t packed = int32_t(deg * 1000000 + std::lround((a - deg) * 60 * 10000));
    return v < 0 ? -packed : packed;
}

inline CRoverMapDataItem FixItem(int32_t t, float lon, float lat, uint16_t wSpeed = 0)
{
    CRoverMapDataItem it;
    it.t = uint32_t(t);
    it.lon = PackCoordinate(lon);
    it.lat = PackCoordinate(lat);
    it.wValue1 = wSpeed;
    return it;
}

inline CRoverMapDataItem EventItem(int32_t t, uint8_t nKind)
{
    CRoverMapDataItem it;
    it.t = uint32_t(t);
    it.lon = nKind;
    return it;
}

// The demo workspace in folder with the test's additions: a control-point set with points A
// and B (the demo's zone alarm watches A too), vehicle c_nVehicle (tank 80, no break detection,
// no automatic volume, rounding on) and tracker c_nTestTracker; the vehicle's day is:
//   t0        far away                       t0+600 .. t0+1800  inside A (20 min)
//   t0+1900   far                            t0+3000 .. t0+3150  inside A (2.5 min)
//   t0+3300   far                            t0+4000, t0+4020    inside A (20 s)
//   t0+4030   far                            t0+5000 .. t0+5600  inside B to the period's end
//   t0+5900   a record of kind 35 without position (the file's last)
// and fuel samples of 20 l, a refuel to 60 l at t0+1200 and a drain to 30 l at t0+3100.
inline bool WriteAutomationWorkspace(const QString& folder, CTestDay& day, QString* pError)
{
    DemoWorkspaceParams params = DemoWorkspaceParams::Small();
    params.historyDays = 3;
    if (!WriteDemoWorkspace(folder, params, pError))
        return false;
    CGpsDb db(nullptr, nullptr);
    if (!db.Open(QDir(folder).filePath(QStringLiteral("Gps")), QDir(folder).filePath(QStringLiteral("area3.g2n")), pError,
                 true, nullptr))
        return false;
    const CGpsAbstractControl* pDemo = db.FindControl(1);
    if (!pDemo || db.GetFirms().empty() || db.GetPhoneSets().empty() || db.GetPhoneSets()[0]->m_aRovers.empty())
    {
        *pError = QStringLiteral("the demo workspace lacks its first control, group or tracker");
        return false;
    }
    const CF2DPointF c = pDemo->GetCentre();
    day.lonA = c.x;
    day.latA = c.y;
    day.lonB = c.x + 0.02f;
    day.latB = c.y;
    day.lonFar = c.x - 0.05f;
    day.latFar = c.y + 0.02f;

    auto pSet = std::make_unique<CGpsCtrlPtSet>();
    pSet->m_nID = CTestDay::c_nSetId;
    pSet->m_strName = QStringLiteral("Проверка");
    CGpsCtrlPtSet* pAdded = AddCtrlPtSet(db, std::move(pSet));
    auto addPoint = [&](const QString& name, float lon, float lat) {
        auto p = std::make_unique<CGpsCtrlPt>();
        p->m_nID = db.GetMaxControlId() + 1;
        p->m_strName = name;
        SetCtrlPtPlace(*p, db.GetGeoMapping(), lat, lon, 200);
        return AddControlToSet(db, *pAdded, std::move(p))->m_nID;
    };
    day.nPointA = addPoint(QStringLiteral("А"), day.lonA, day.latA);
    day.nPointB = addPoint(QStringLiteral("Б"), day.lonB, day.latB);
    for (const auto& pAlarmSet : db.GetAlarmSets())
        for (const auto& pAlarm : pAlarmSet->m_aAlarms)
            if (auto* pZone = dynamic_cast<CGpsAreaAlarm*>(pAlarm.get()))
                pZone->m_aControlIds.push_back(uint32_t(day.nPointA));

    // Local 10:00 two days back: inside the days the data file keeps.
    const CTime32 today = LocalMidnight(CTime32::GetCurrentTime());
    const CTime32 dayStart = LocalMidnight(CTime32(today.GetTime() - 2 * 86400 + 3600 * 3));
    day.t0 = dayStart.GetTime() + 10 * 3600;
    const int32_t t0 = day.t0;
    day.tEnd = t0 + 6000;
    day.tLast = t0 + 5900;
    std::vector<CRoverMapDataItem> items;
    auto far = [&](int32_t t) { items.push_back(FixItem(t, day.lonFar, day.latFar)); };
    auto inA = [&](int32_t t) { items.push_back(FixItem(t, day.lonA, day.latA)); };
    far(t0);
    for (int32_t t = t0 + 600; t <= t0 + 1800; t += 200)
        inA(t);
    far(t0 + 1900);
    for (int32_t t : {3000, 3100, 3150})
        inA(t0 + t);
    far(t0 + 3300);
    inA(t0 + 4000);
    inA(t0 + 4020);
    far(t0 + 4030);
    for (int32_t t = t0 + 5000; t <= t0 + 5600; t += 100)
        items.push_back(FixItem(t, day.lonB, day.latB, 1000));
    items.push_back(EventItem(day.tLast, 35));
    day.nRecords = int(items.size());
    std::vector<CRoverFuelLevelItem> fuels;
    for (int32_t t = t0; t < t0 + 5600; t += 60)
    {
        CRoverFuelLevelItem f;
        f.t = uint32_t(t);
        f.wLevel = t < t0 + 1200 ? 20 : t < t0 + 3100 ? 60 : 30;
        fuels.push_back(f);
    }

    CGpsRoverInfo* pRover = db.GetFirms()[0]->GetRover(CTestDay::c_nVehicle);
    CGpsRoverInfo* pPhone = db.GetPhoneSets()[0]->GetPhone(CTestDay::c_nTestTracker);
    if (!pRover || !pRover->GetFile() || !pPhone)
    {
        *pError = QStringLiteral("no test vehicle");
        return false;
    }
    pRover->m_strName = QStringLiteral("Проба");
    pPhone->m_strName = QStringLiteral("Трекер пробы");
    pRover->m_nTankVolume = 80;
    pRover->m_bDetectFuelBreaks = 0;
    pRover->m_bTankVolumeAuto = 0;
    pRover->m_bRoundFills = 1;
    pRover->m_wRoundFillsUpTo = 7;
    const CGpsRoverInfo::CAdded added =
        pRover->AddEpochs(items.data(), int(items.size()), fuels.data(), int(fuels.size()), CTime32(0));
    if (added.nItems != int(items.size()) || !pRover->GetFile()->Save())
    {
        *pError = QStringLiteral("the test day was not stored");
        return false;
    }
    CGpsCondition q;
    q.bRelative = 0;
    q.tFrom = CTime32(t0);
    q.tTo = CTime32(day.tEnd);
    q.m_pParent = pRover;
    int nCount = 0;
    pRover->GetRun(q, nullptr, nullptr, &nCount);
    day.dRunKm = q.dRun / 1000;

    CGpsRoverInfo* pUnnamed = db.GetFirms()[0]->m_aRovers[0].get();
    pUnnamed->m_strName.clear();
    day.nUnnamed = pUnnamed->m_nID;
    day.nTracker = db.GetPhoneSets()[0]->m_aRovers[0]->m_nID;
    if (!db.SaveDb(true))
    {
        *pError = QStringLiteral("the test database was not saved");
        return false;
    }
    return true;
}

// Arguments of the wire types the members take.
inline QVariant Obj(const QString& path)
{
    return QVariant::fromValue(QDBusObjectPath(path));
}

// A client of the service over a bus connection of its own.
class CClient
{
public:
    CClient(const QString& address, const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(address, name))
    {
    }
    ~CClient() { QDBusConnection::disconnectFromBus(m_name); }
    QDBusConnection& Bus() { return m_bus; }

    QDBusMessage Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(
            c_strService, path, iface.isEmpty() ? c_strService : QStringLiteral("org.qel.Orvo.") + iface, method);
        m.setArguments(args);
        return m_bus.call(m, m_mode, 120000);
    }
    // The first value of a successful reply (a failed test when the reply is an error).
    template <class T> T Get(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {})
    {
        const QDBusMessage r = Call(path, iface, method, args);
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << r.errorMessage().toStdString();
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return T();
        return qdbus_cast<T>(r.arguments().first());
    }
    // The database object's members.
    template <class T> T Db(const QString& method, const QVariantList& args = {})
    {
        return Get<T>(m_strDb, QStringLiteral("GisDatabase"), method, args);
    }
    // A database member called without waiting for its answer.
    QDBusPendingCall DbAsync(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"), method);
        m.setArguments(args);
        return m_bus.asyncCall(m, 120000);
    }
    QString Path(const QString& method, const QVariantList& args = {})
    {
        return Db<QDBusObjectPath>(method, args).path();
    }
    bool Create()
    {
        m_strDb = Get<QDBusObjectPath>(QStringLiteral("/GisDatabase"), QString(), QStringLiteral("Create")).path();
        return m_strDb.startsWith(QStringLiteral("/GisDatabase/"));
    }
    QDBusMessage Release(const QString& path)
    {
        return Call(path, QStringLiteral("Object"), QStringLiteral("Release"));
    }

    QString m_strDb;
    // A client in the server's own process waits with the event loop running.
    QDBus::CallMode m_mode = QDBus::Block;

private:
    QString m_name;
    QDBusConnection m_bus;
};

}  // namespace automation_test
