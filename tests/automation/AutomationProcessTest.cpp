// The program started for automation on a private session bus, called as a client does: the
// database object over the demo workspace with the test vehicle's day, the record objects, the
// service's lists through the fake service, and the lifetime of objects and program.

#include "AutomationFixture.h"

#include "core/Cp1251.h"
#include "shell/InstanceLock.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using namespace automation_test;

namespace {

// The service passes dates as OLE dates, a double counting days from 30 December 1899 with the
// time of day in the fraction. Tolerances in the tests are therefore fractions of a day: 1.5 /
// 86400 is a second and a half, 19.0 / 1440 is 19 minutes.
double Ole(int32_t t)
{
    return Time32ToOleDateTime(CTime32(t));
}

// A test gets its own workspace, private bus and client connection from SetUp, while the fake
// service is started once for the suite. The program itself is not started by SetUp: a test calls
// StartProgram or StartOpen, or lets the bus start it, so it can choose the state in which the
// first call arrives.
class AutomationProcessTest : public FakeGisSuite<TempDirTest>
{
protected:
    // The fake outlives the single test, so its list of received requests carries over from one
    // test to the next. A test that looks at that list must either send the fake a reset first or
    // compare with a count taken at its start.
    static void SetUpTestSuite()
    {
        FakeGisProcess::Options options;
        options.signKey = DemoSigningKey();
        options.strNamespace = DemoSoapNamespace();
        StartSuiteFake(s_fake, options);
    }

    // The order matters: the workspace and its settings are written and read back before any
    // process runs on them, and the bus must be up before its address can go into the environment
    // and the client can connect. A fatal failure here skips the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_automation");
        // The fake's address is read through this pointer a few lines below, so a fake that did
        // not start has to stop the test here.
        ASSERT_NE(s_fake, nullptr);
        m_ws = Path(QStringLiteral("ws"));
        QString error;
        ASSERT_TRUE(WriteAutomationWorkspace(m_ws, m_day, &error)) << error.toStdString();
        {
            // The block ends the QSettings object, whose destructor writes the file, so the
            // program finds the values at its start. The path is what XDG_CONFIG_HOME below, set
            // to the workspace's config folder, leads to.
            QSettings ini(m_ws + QStringLiteral("/config/QEL/Orvo.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Orvo/GisServer"), s_fake->Server());
            ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
        }
        ReadExpectations();
        QDir().mkpath(Path(QStringLiteral("start")));
        QDir().mkpath(Path(QStringLiteral("run")));
        // The XDG base directory specification requires the runtime directory to be accessible by
        // its owner alone, and Qt checks this when it looks the directory up.
        QFile::setPermissions(Path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        // The address of the session bus of whoever runs the tests is taken out first, so that
        // nothing started with this environment can reach that desktop's bus. The private bus's
        // address takes its place once the daemon has told it.
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_ws + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A fixed zone and locale keep the program's day boundaries and texts from depending on
        // the machine the tests run on.
        m_env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Moscow"));
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        ASSERT_TRUE(m_bus.Start(m_env)) << "dbus-daemon did not start";
        // The program, gdbus, busctl and the Python script are started with m_env and so find the
        // private bus. Code that starts a second bus has to remove this entry from its copy again.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
        // Qt registers connections by name within the process, and CClient's destructor
        // disconnects by that name. A second client alive at the same time needs a name of its
        // own, hence "client2" in the tests below.
        m_client = std::make_unique<CClient>(m_bus.Address(), QStringLiteral("client1"));
        ASSERT_TRUE(m_client->Bus().isConnected());
    }

    // This runs after a failed SetUp too, so neither the client nor the program is taken for
    // granted: resetting an empty pointer does nothing, and a process that was not started reports
    // NotRunning.
    void TearDown() override
    {
        m_client.reset();
        if (m_orvo.state() != QProcess::NotRunning)
        {
            // By now the test has its result, so the program is killed rather than asked to end;
            // one that hangs cannot hold up the run. The wait makes sure it has stopped writing to
            // the workspace before the base class tears down.
            m_orvo.kill();
            m_orvo.waitForFinished(30000);
        }
        TempDirTest::TearDown();
    }

    // What the workspace holds, read before the program runs on it.
    void ReadExpectations()
    {
        // A reader of its own, closed when the method returns. The expectations come from the
        // stored files and not from constants, so they hold whatever the demo workspace puts next
        // to the test's additions.
        CGpsDb db(nullptr, nullptr);
        QString error;
        ASSERT_TRUE(db.Open(m_ws + QStringLiteral("/Gps"), m_ws + QStringLiteral("/area3.g2n"), &error, true, nullptr));
        for (const auto& pFirm : db.GetFirms())
        {
            // The position in this list is the group index the service takes, and the position in
            // the list of numbers collected below is its vehicle index. Both must keep the
            // database's order, as the tests compare them index by index.
            m_groupNames << pFirm->m_strName;
            std::vector<uint32_t> ids;
            for (const auto& p : pFirm->m_aRovers)
                ids.push_back(p->m_nID);
            m_groupIds.push_back(ids);
        }
        for (const auto& pSet : db.GetCtrlPtSets())
        {
            // CreateCtrlPtGroup is expected to give the next number, so the highest one in use is
            // kept. The fixture's own set is already among those read here.
            m_nMaxSetId = std::max(m_nMaxSetId, pSet->m_nID);
            // The first area found is kept and the rest are passed over. Areas share their
            // numbering with control points, which lets a test offer an area's number to a member
            // meant for points. With no area in the workspace m_nArea stays 0 and that check is
            // left out.
            for (const auto& p : pSet->m_aChildren)
                if (p->m_nKind == GPSNODE_CTRLAREA && !m_nArea)
                    m_nArea = p->m_nID;
        }
        m_nSets = int(db.GetCtrlPtSets().size());
        m_nMaxControl = db.GetMaxControlId();
        // The lookup is used without a null check because the fixture took this number from the
        // database's own tracker list.
        m_strTrackerName = db.FindPhone(m_day.nTracker)->m_strName;
    }

    // Returns once the service name is on the bus, so the caller's first call finds its receiver.
    // The working folder is also where the program writes Orvo.log, which Log() reads back. The
    // environment and the folder have to be set before start() to have an effect.
    void StartProgram(const QStringList& args = {QStringLiteral("/Automation")})
    {
        m_orvo.setProcessEnvironment(m_env);
        m_orvo.setWorkingDirectory(Path(QStringLiteral("start")));
        m_orvo.setProcessChannelMode(QProcess::ForwardedChannels);
        m_orvo.start(QStringLiteral(ORVO_PATH), args);
        ASSERT_TRUE(m_orvo.waitForStarted(30000));
        // The wait also ends when the process exits, so a crash at start fails within moments and
        // not after the full 60 seconds. The assertion on the state that follows tells the two
        // outcomes apart.
        ASSERT_TRUE(WaitFor([this] {
            return m_orvo.state() == QProcess::NotRunning ||
                   m_client->Bus().interface()->isServiceRegistered(c_strService).value();
        }));
        ASSERT_EQ(m_orvo.state(), QProcess::Running);
    }

    // Started, a database object made and the workspace opened.
    void StartOpen()
    {
        StartProgram();
        // Create stores the new object's path in the client, and the client's Db, DbAsync and Path
        // calls go to that path. It has to come before the first of them.
        ASSERT_TRUE(m_client->Create());
        ASSERT_TRUE(m_client->Db<bool>(QStringLiteral("Open"), {m_ws}));
    }

    // The file is read afresh at every call, so a text taken earlier does not show later lines.
    // Tests read it straight after a reply, which relies on the program writing its line before it
    // answers.
    QString Log() const
    {
        // The log is Windows-1251 text with CR LF line ends.
        const QByteArray bytes = ReadFileBytes(Path(QStringLiteral("start/Orvo.log")));
        return Cp1251Decode(bytes.constData(), bytes.size()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    // QProcess learns of the exit through the event loop, which WaitFor keeps running between its
    // checks; a bare loop over state() would not see the change.
    bool Finished(int ms = 60000)
    {
        return WaitFor([this] { return m_orvo.state() == QProcess::NotRunning; }, ms);
    }

    // A member of a record object.
    template <class T> T Rec(const QString& path, const char* iface, const char* method, const QVariantList& args = {})
    {
        // iface is the short name, such as "GisRover": CClient::Call puts "org.qel.Orvo." in
        // front. A full name here would get the prefix twice. Prop below, by contrast, takes the
        // full name.
        return m_client->Get<T>(path, QLatin1String(iface), QLatin1String(method), args);
    }
    QVariant Prop(const QString& path, const char* iface, const char* name)
    {
        // Properties are read through the standard Properties interface, so the message is built
        // here and not by CClient::Call, which would put the service's prefix before the interface
        // name.
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m.setArguments({QLatin1String(iface), QLatin1String(name)});
        const QDBusMessage r = m_client->Bus().call(m, QDBus::Block, 60000);
        return r.arguments().isEmpty() ? QVariant() : qvariant_cast<QDBusVariant>(r.arguments().first()).variant();
    }

    QString m_ws;
    CTestDay m_day;
    QStringList m_groupNames;
    // Runs parallel to m_groupNames: entry g holds the vehicle numbers of group g in the service's
    // order.
    std::vector<std::vector<uint32_t>> m_groupIds;
    int m_nSets = 0;
    int32_t m_nMaxSetId = 0;
    int m_nMaxControl = 0;
    int32_t m_nArea = 0;
    QString m_strTrackerName;
    QProcessEnvironment m_env;
    // Members are destroyed in reverse order of declaration, so the process and the client below
    // go before the bus they are connected to.
    CPrivateBus m_bus;
    std::unique_ptr<CClient> m_client;
    QProcess m_orvo;
};

// The program is started without opening a workspace. On a closed database the members answer with
// the neutral value of their return type (0, empty text, false, "/") and write a log line, not a
// bus error, so a client has to ask IsOpen to tell "closed" from "empty".
TEST_F(AutomationProcessTest, ClosedDatabaseThenOpenOnce)
{
    StartProgram();
    ASSERT_TRUE(m_client->Create());
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("IsOpen")));
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetGroupsCount")), 0);
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {1}), QString());
    // D-Bus has no null object path, so "/" is how the service says that there is no object.
    // CreateRoverParams and the other members returning objects are checked against a path prefix
    // for that reason.
    EXPECT_EQ(m_client->Path(QStringLiteral("GetLastRoverLoc"), {1}), QStringLiteral("/"));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("SaveClients"), {QStringLiteral("a"), Obj(QStringLiteral("/"))}));
    // The dates need no database.
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    const QString log = Log();
    for (const char* line : {"CGisDatabase::GetGroupsCount() called for closed database\n",
                             "CGisDatabase::GetRoverName() called for closed database\n",
                             "CGisDatabase::GetLastRoverLoc() called for closed database\n",
                             "CGisDatabase::SaveClients() called for closed database\n"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << log.toStdString();

    // A failed Open must leave the database closed and still able to open: the empty path and the
    // folder that does not exist are refused, then the real workspace opens in the same object.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("Open"), {QString()}));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("Open"), {Path(QStringLiteral("missing"))}));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("IsOpen")));
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("Open"), {m_ws}));
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("IsOpen")));
    // A second workspace is refused; the first stays.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("Open"), {Path(QStringLiteral("start"))}));
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::Open(): the workspace is open already")));
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetGroupsCount")), int(m_groupNames.size()));

    // Wrong arguments are the bus's errors and change nothing.
    const QDBusMessage bad = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("GetRoversCount"),
                                            {QStringLiteral("x")});
    // The text "x" fits no GetRoversCount that takes a number, so the call is turned down before
    // any member runs. This differs from a wrong index, which gets a normal reply with 0.
    EXPECT_EQ(bad.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage none =
        m_client->Call(QStringLiteral("/GisDatabase/999"), QStringLiteral("GisDatabase"), QStringLiteral("IsOpen"));
    EXPECT_EQ(none.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("IsOpen")));
}

TEST_F(AutomationProcessTest, GroupsVehiclesAndNames)
{
    StartOpen();
    ASSERT_EQ(m_client->Db<int>(QStringLiteral("GetGroupsCount")), int(m_groupNames.size()));
    for (int g = 0; g < int(m_groupNames.size()); ++g)
    {
        EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetGroupName"), {g}), m_groupNames[g]);
        ASSERT_EQ(m_client->Db<int>(QStringLiteral("GetRoversCount"), {g}), int(m_groupIds[size_t(g)].size()));
        for (int r = 0; r < int(m_groupIds[size_t(g)].size()); ++r)
            EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetRoverID"), {g, r}), int(m_groupIds[size_t(g)][size_t(r)]));
    }
    // The index equal to the count is the first one out of range. It answers 0 and logs, just like
    // the vehicle index 999 in an existing group on the next line.
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetRoversCount"), {int(m_groupNames.size())}), 0);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetRoverID"), {0, 999}), 0);

    // The sign of the number chooses the list: a positive number is a vehicle, a negative one a
    // tracker. So -990002 finds the test tracker, while a demo tracker's number without the minus
    // finds nothing. A vehicle with an empty name gets "ТС" and its number in place of the name.
    struct Case { int nId; QString name; } cases[] = {
        {int(m_day.nUnnamed), QStringLiteral("ТС %1").arg(m_day.nUnnamed)},
        {int(CTestDay::c_nVehicle), QStringLiteral("Проба")},
        {-int(CTestDay::c_nTestTracker), QStringLiteral("Трекер пробы")},
        {-int(m_day.nTracker), m_strTrackerName},
        {int(m_day.nTracker), QString()},  // a vehicle of that number there is not
        {0, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {c.nId}), c.name) << c.nId;
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("CGisDatabase::GetRoversCount(): invalid group index %1\n").arg(m_groupNames.size())));
    EXPECT_TRUE(log.contains(QStringLiteral("CGisDatabase::GetRoverID(): invalid rover index 999\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("CGisDatabase::GetRoverName() can't find rover for ID 0\n")));
}

TEST_F(AutomationProcessTest, RunVisitsAndRouteVisits)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    const double from = Ole(m_day.t0), upTo = Ole(m_day.tEnd);
    const double run = m_client->Db<double>(QStringLiteral("GetRoverRun"), {nId, from, upTo});
    EXPECT_GT(run, 0.0);
    // Both sides come from the same store: the fixture asked it for the run between t0 and t0 +
    // 6000 and divided the metres by 1000. The narrow tolerance means that the period must survive
    // the way through OLE dates to the exact second.
    EXPECT_NEAR(run, m_day.dRunKm, 1e-9);

    // The call returns the number of visits and leaves the list in the database object, where the
    // GetVisit members read it by index. Every detection replaces the list, so an index refers to
    // the latest call alone.
    auto visits = [&](int32_t nControl, int nMin) {
        return m_client->Db<int>(QStringLiteral("DetectVisits"), {nId, int(nControl), from, upTo, nMin});
    };
    // nMin is compared with whole minutes, and a visit counts when it has more of them. The three
    // stays in A have 20, 2 and 0 whole minutes: all three exceed -1, two exceed 0, and one
    // exceeds 5.
    EXPECT_EQ(visits(m_day.nPointA, -1), 3);  // 20 min, 2.5 min, 20 s
    EXPECT_EQ(visits(m_day.nPointA, 0), 2);   // under a minute goes
    EXPECT_EQ(visits(m_day.nPointA, 5), 1);   // 6 whole minutes or more
    // The list now holds the result of the call with 5, whose one visit is the 20-minute stay that
    // begins at t0 + 600.
    const double in = m_client->Db<double>(QStringLiteral("GetVisitIn"), {0});
    EXPECT_NEAR(in, Ole(m_day.t0 + 600), 1.5 / 86400);
    // The expected text is made from the number the service gave and not from t0, so this checks
    // that the two members agree to the second.
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitInStr"), {0}), OleDateTimeToTime32(in).Format("%d.%m.%y %H:%M:%S"));
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("HasVisitOut"), {0}));
    const double out = m_client->Db<double>(QStringLiteral("GetVisitOut"), {0});
    // The first and the last fix inside A lie 1200 seconds apart, which is 20 minutes; a minute is
    // left as slack for how the crossing times are worked out.
    EXPECT_GT(out, in + 19.0 / 1440) << in << " " << out;
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitName"), {0}), QStringLiteral("А"));

    // Still inside B when the period ends.
    ASSERT_EQ(visits(m_day.nPointB, 0), 1);
    // The last fix in B is at t0 + 5600 and the record at t0 + 5900 has no position, so nothing
    // shows the vehicle outside before the period ends at t0 + 6000. The visit has an entry and no
    // exit; its exit time reads 0.0 and its text is empty.
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("HasVisitIn"), {0}));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("HasVisitOut"), {0}));
    EXPECT_EQ(m_client->Db<double>(QStringLiteral("GetVisitOut"), {0}), 0.0);
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitOutStr"), {0}), QString());

    // A failing detection leaves the list empty.
    EXPECT_EQ(visits(999999, 0), 0);
    // Before the failed call, index 0 was the visit to B. Reading 0.0 shows that the old list was
    // dropped and cannot be taken for the result of the new call.
    EXPECT_EQ(m_client->Db<double>(QStringLiteral("GetVisitIn"), {0}), 0.0);
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::DetectCtrlPtVisits() can't find control point for ID 999999\n")));

    // B is added before A on purpose: the visits come back by time of entry, not in the order of
    // the route. A point already on the route and a number that no point has are refused, and the
    // count stays 2.
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("AddRoutePoint"), {m_day.nPointB}));
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("AddRoutePoint"), {m_day.nPointA}));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("AddRoutePoint"), {m_day.nPointA}));
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("AddRoutePoint"), {999999}));
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetRoutePointsCount")), 2);
    // nMinVisitTime filters nothing here; B's visit comes last by its entry.
    ASSERT_EQ(m_client->Db<int>(QStringLiteral("DetectRouteVisits"), {nId, from, upTo, 5}), 4);
    // The four visits are three to A and one to B. Starting from 0 works because OLE dates of the
    // present are large positive numbers, about 45000.
    double last = 0;
    for (int i = 0; i < 4; ++i)
    {
        const double t = m_client->Db<double>(QStringLiteral("GetVisitIn"), {i});
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitName"), {3}), QStringLiteral("Б"));
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitName"), {0}), QStringLiteral("А"));
    // ClearRoute answers with no value. Get returns a default T for an empty reply, so any type
    // that can be default-constructed will do here.
    m_client->Db<QVariant>(QStringLiteral("ClearRoute"));
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetRoutePointsCount")), 0);
}

TEST_F(AutomationProcessTest, SegmentsAndTheirPoints)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("AddRoutePoint"), {m_day.nPointA}));
    // Like DetectVisits, this returns a count and leaves the list in the object for the GetSegment
    // members to read by index.
    const int n = m_client->Db<int>(QStringLiteral("DetectSegments"), {nId, Ole(m_day.t0), Ole(m_day.tEnd)});
    ASSERT_GT(n, 1);
    bool bStopAtA = false;
    for (int i = 0; i < n; ++i)
    {
        const double in = m_client->Db<double>(QStringLiteral("GetSegmentIn"), {i});
        EXPECT_LE(in, m_client->Db<double>(QStringLiteral("GetSegmentOut"), {i}));
        EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetSegmentInStr"), {i}), OleDateTimeToTime32(in).Format("%d.%m.%y %H:%M:%S"));
        // The last argument chooses the value: 0 and 1 give two separate coordinates, 2 their
        // mean, and anything beyond that, as 3 here, gives 0.0. The same rule is checked for
        // latitude and longitude.
        for (const char* member : {"GetSegmentLat", "GetSegmentLon"})
        {
            const QString m = QLatin1String(member);
            const double a = m_client->Db<double>(m, {i, 0}), b = m_client->Db<double>(m, {i, 1});
            EXPECT_DOUBLE_EQ(m_client->Db<double>(m, {i, 2}), (a + b) / 2);
            EXPECT_EQ(m_client->Db<double>(m, {i, 3}), 0.0);
        }
        // A control point is reported for segments of type 2 alone; other types must give 0. The
        // loop also notes whether at least one such segment names A, so a service that answered 0
        // throughout would not pass.
        const int nType = m_client->Db<int>(QStringLiteral("GetSegmentType"), {i});
        const int nClose = m_client->Db<int>(QStringLiteral("GetCloseCtrlPoint"), {i});
        if (nType != 2)
            EXPECT_EQ(nClose, 0) << i;
        else if (nClose == m_day.nPointA)
            bStopAtA = true;
        // The flag must agree with the levels: true when at least one end of the segment has a
        // level other than -1.
        EXPECT_EQ(m_client->Db<bool>(QStringLiteral("HasSegmentFuel"), {i}),
                  m_client->Db<int>(QStringLiteral("GetSegmentFuelIn"), {i}) != -1 ||
                      m_client->Db<int>(QStringLiteral("GetSegmentFuelOut"), {i}) != -1);
    }
    EXPECT_TRUE(bStopAtA);
    // Index n is one past the last segment. Fuel answers -1 and not 0, since 0 would be a possible
    // level; the location answers an empty text.
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetSegmentFuelIn"), {n}), -1);
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetSegmentLocation"), {n}), QString());
}

TEST_F(AutomationProcessTest, RecordsOfADayAndTheirFlags)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    const double day = Ole(m_day.t0);
    // The fixture wrote 24 records: 16 fixes up to t0 + 4030, 7 in B and the one without position.
    // Index 0 is the first and 23 the last.
    ASSERT_EQ(m_client->Db<int>(QStringLiteral("GetEpochCount"), {nId, day}), m_day.nRecords);

    const QString first = m_client->Path(QStringLiteral("GetEpoch"), {nId, day, 0});
    ASSERT_TRUE(first.startsWith(QStringLiteral("/GisEpoch/")));
    EXPECT_EQ(Prop(first, "org.qel.Orvo.GisEpoch", "flag").toInt(), 1);
    EXPECT_DOUBLE_EQ(Prop(first, "org.qel.Orvo.GisEpoch", "t").toDouble(), Ole(m_day.t0));
    // The position was stored as whole degrees x 1,000,000 plus minutes x 10,000: 37.5 degrees
    // becomes 37,300,000. The round trip through that form and through float cannot be exact,
    // hence a tolerance and not equality.
    EXPECT_NEAR(Prop(first, "org.qel.Orvo.GisEpoch", "lat").toDouble(), m_day.latFar, 1e-4);
    EXPECT_NEAR(Prop(first, "org.qel.Orvo.GisEpoch", "lon").toDouble(), m_day.lonFar, 1e-4);
    // A fix in B with the speed value 1000: hundredths of a knot.
    const QString moving = m_client->Path(QStringLiteral("GetEpoch"), {nId, day, m_day.nRecords - 2});
    // 1000 hundredths are 10 knots, and a knot is 1.852 km/h, which makes 18.52. The index
    // nRecords - 2 skips the record without position at the end and lands on the last fix in B.
    EXPECT_NEAR(Prop(moving, "org.qel.Orvo.GisEpoch", "vel").toDouble(), 18.52, 1e-9);
    // Kind 35 without position: 255 among the day's records, itself as the last record.
    const QString kind35 = m_client->Path(QStringLiteral("GetEpoch"), {nId, day, m_day.nRecords - 1});
    EXPECT_EQ(Prop(kind35, "org.qel.Orvo.GisEpoch", "flag").toInt(), 255);
    EXPECT_EQ(Prop(kind35, "org.qel.Orvo.GisEpoch", "lat").toDouble(), 0.0);
    const QString last = m_client->Path(QStringLiteral("GetLastRoverLoc"), {nId});
    EXPECT_EQ(Prop(last, "org.qel.Orvo.GisEpoch", "flag").toInt(), 35);
    EXPECT_DOUBLE_EQ(Prop(last, "org.qel.Orvo.GisEpoch", "t").toDouble(), Ole(m_day.tLast));
    // The index one past the end and a negative one both give "/", so no object is made that the
    // client would have to release.
    EXPECT_EQ(m_client->Path(QStringLiteral("GetEpoch"), {nId, day, m_day.nRecords}), QStringLiteral("/"));
    EXPECT_EQ(m_client->Path(QStringLiteral("GetEpoch"), {nId, day, -1}), QStringLiteral("/"));

    // The properties are the client's to write; nothing else changes.
    QDBusMessage set = QDBusMessage::createMethodCall(c_strService, first, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // Set takes its value as a D-Bus variant. The QDBusVariant wrapper puts 12.5 on the wire as
    // one; a bare double would not match the member's signature.
    set.setArguments({QStringLiteral("org.qel.Orvo.GisEpoch"), QStringLiteral("lat"), QVariant::fromValue(QDBusVariant(12.5))});
    EXPECT_EQ(m_client->Bus().call(set).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Prop(first, "org.qel.Orvo.GisEpoch", "lat").toDouble(), 12.5);
    // Asking for the same record again makes a new object filled from the stored data. It shows
    // the original latitude, so the write above stayed in the first object.
    const QString again = m_client->Path(QStringLiteral("GetEpoch"), {nId, day, 0});
    EXPECT_NEAR(Prop(again, "org.qel.Orvo.GisEpoch", "lat").toDouble(), m_day.latFar, 1e-4);

    const QString pos = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointB});
    EXPECT_NEAR(Prop(pos, "org.qel.Orvo.GisEpoch", "lat").toDouble(), m_day.latB, 1e-5);
    EXPECT_NEAR(Prop(pos, "org.qel.Orvo.GisEpoch", "lon").toDouble(), m_day.lonB, 1e-5);
    EXPECT_EQ(Prop(pos, "org.qel.Orvo.GisEpoch", "flag").toInt(), 1);

    // Dates: noon of the reference day and others; what is no date gets an error (below).
    struct Case { double d; int h, m, s; } cases[] = {
        {0.5, 12, 0, 0}, {1.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, 3, 4, 5}, {-1.25, 6, 0, 0}};
    // 0.5 is noon of day zero, and 11045 / 86400 is 03:04:05. Before day zero the fraction still
    // counts forward from midnight: -1.25 is day -1 at a quarter of a day, so 06:00 and not 18:00.
    for (const Case& c : cases)
    {
        EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetHour"), {c.d}), c.h) << c.d;
        EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetMinute"), {c.d}), c.m) << c.d;
        EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetSecond"), {c.d}), c.s) << c.d;
    }
}

// Every member that takes a date answers a date no time holds with InvalidArgs, and goes on
// serving; a date before 1970 (0.0 among them) means "from the start".
TEST_F(AutomationProcessTest, DatesOutsideTheRangeGetInvalidArgs)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    const double day = Ole(m_day.t0), dayEnd = Ole(m_day.tEnd);
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is in the list because every ordered comparison with it is false, so a check that
    // rejects values below or above a limit lets it through. Converting any of these to an integer
    // would be undefined in C++, so the range has to be checked on the double.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e12, -1e12, 1e308})
    {
        SCOPED_TRACE(bad);
        // The bad value takes the place of every date argument in turn, start and end of a period
        // separately, while the other arguments stay valid. The date is then the one reason a call
        // can fail. A new member that takes a date belongs in this table.
        const QList<std::pair<QString, QVariantList>> calls = {
            {QStringLiteral("GetRoverRun"), {nId, bad, dayEnd}},
            {QStringLiteral("GetRoverRun"), {nId, day, bad}},
            {QStringLiteral("DetectVisits"), {nId, m_day.nPointB, bad, dayEnd, 0}},
            {QStringLiteral("DetectRouteVisits"), {nId, day, bad, 0}},
            {QStringLiteral("DetectSegments"), {nId, bad, dayEnd}},
            {QStringLiteral("GetEpochCount"), {nId, bad}},
            {QStringLiteral("GetEpoch"), {nId, bad, 0}},
            {QStringLiteral("GetFuels"), {nId, 0, bad, dayEnd}},
            {QStringLiteral("GetFuels"), {nId, 0, day, bad}},
            {QStringLiteral("GetHour"), {bad}},
            {QStringLiteral("GetMinute"), {bad}},
            {QStringLiteral("GetSecond"), {bad}},
        };
        for (const auto& [method, args] : calls)
        {
            const QDBusMessage r = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), method, args);
            EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << method.toStdString();
            // The error name is checked as well as the type: a call whose argument types match no
            // member also returns an error, and that would hide a date that went unchecked.
            EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) << method.toStdString();
        }
    }
    // A date after the last 32-bit time is no time of a data file either.
    const QDBusMessage late = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("GetRoverRun"),
                                             {nId, day, OleDateFromFields(2040, 1, 1, 0, 0, 0)});
    // Signed 32-bit seconds since 1970 end in January 2038. 2040 is a proper OLE date, yet it
    // would overflow the stored time, so it is refused like the others.
    EXPECT_EQ(late.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    const QString params = m_client->Path(QStringLiteral("CreateRoverParams"));
    ASSERT_TRUE(params.startsWith(QStringLiteral("/GisRoverParams/")));
    const QDBusMessage added = m_client->Call(params, QStringLiteral("GisRoverParams"), QStringLiteral("AddRover"),
                                              {1, 1, 0u, QStringLiteral("x"), std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(added.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    // The refused AddRover must leave no half-filled entry behind.
    EXPECT_EQ(Rec<int>(params, "GisRoverParams", "GetRoversCount"), 0);

    // From 0.0, "since ever", the fuel of the test day comes back, and the service still serves.
    const QString fuel = m_client->Path(QStringLiteral("GetFuels"), {nId, 0, 0.0, dayEnd});
    ASSERT_TRUE(fuel.startsWith(QStringLiteral("/GisRoverFuel/")));
    // The fixture stored 94 samples, one a minute from t0 to t0 + 5580. The bound of 80 leaves
    // room for some to be left out.
    EXPECT_GT(Rec<int>(fuel, "GisRoverFuel", "GetFuelCount"), 80);
    EXPECT_GT(m_client->Db<double>(QStringLiteral("GetRoverRun"), {nId, 0.0, dayEnd}), 0.0);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
}

// Follows one vehicle through a fuel report, a change of its settings and the way back into the
// database. The report finds the two fuel breaks although the vehicle's own break detection is
// off, and that setting must still be off afterwards.
TEST_F(AutomationProcessTest, FuelLeavesTheSettingsAndRoverRoundTrips)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    const QString fuel = m_client->Path(QStringLiteral("GetFuels"), {nId, 0, Ole(m_day.t0), Ole(m_day.tEnd)});
    ASSERT_TRUE(fuel.startsWith(QStringLiteral("/GisRoverFuel/")));
    const int nFuels = Rec<int>(fuel, "GisRoverFuel", "GetFuelCount");
    EXPECT_GT(nFuels, 80);
    EXPECT_EQ(Rec<int>(fuel, "GisRoverFuel", "GetFuel", {0}), 20);
    EXPECT_DOUBLE_EQ(Rec<double>(fuel, "GisRoverFuel", "GetFuelTime", {0}), Ole(m_day.t0));
    EXPECT_EQ(Rec<QString>(fuel, "GisRoverFuel", "GetFuelTime1C", {0}), CTime32(m_day.t0).Format("%d.%m.%y %H:%M:%S"));
    // nFuels is one past the last sample: the text is empty and the time 0.0, as with the other
    // lists.
    EXPECT_EQ(Rec<QString>(fuel, "GisRoverFuel", "GetFuelTime1C", {nFuels}), QString());
    EXPECT_EQ(Rec<double>(fuel, "GisRoverFuel", "GetFuelTime", {nFuels}), 0.0);
    const int nBreaks = Rec<int>(fuel, "GisRoverFuel", "GetBreaksCount");
    ASSERT_EQ(nBreaks, 2);
    // The sign tells a refuel from a drain. The levels went from 20 to 60, a change of +40, and
    // then from 60 to 30, a change of -30. The bounds of 30 and -20 leave 10 litres for any
    // smoothing of the curve.
    EXPECT_GT(Rec<double>(fuel, "GisRoverFuel", "GetBreak", {0}), 30.0);
    EXPECT_LT(Rec<double>(fuel, "GisRoverFuel", "GetBreak", {1}), -20.0);
    EXPECT_LT(Rec<double>(fuel, "GisRoverFuel", "GetBreakStart", {0}), Rec<double>(fuel, "GisRoverFuel", "GetBreakStart", {1}));

    // The vehicle's own settings, as the fixture left them.
    const QString rover = m_client->Path(QStringLiteral("GetGisRover"), {nId});
    ASSERT_TRUE(rover.startsWith(QStringLiteral("/GisRover/")));
    // The members take an index, and -1 gives the volume of 80 that the fixture set. Index 10,
    // tried below, accepts a write without an error and still reads 0.
    EXPECT_EQ(Rec<short>(rover, "GisRover", "GetTankVolume", {-1}), 80);
    EXPECT_FALSE(Rec<bool>(rover, "GisRover", "GetDetectFuelBreaks"));
    EXPECT_FALSE(Rec<bool>(rover, "GisRover", "GetTankVolumeAuto", {-1}));
    EXPECT_TRUE(Rec<bool>(rover, "GisRover", "GetRoundFills"));
    EXPECT_EQ(Rec<short>(rover, "GisRover", "GetRoundFillsUpTo"), 7);

    // The setters return nothing, so a normal reply is all there is to check. A value the object
    // refuses gets such a reply too; a client notices the refusal by reading the value back.
    auto call = [&](const char* method, const QVariantList& args) {
        EXPECT_EQ(m_client->Call(rover, QStringLiteral("GisRover"), QLatin1String(method), args).type(),
                  QDBusMessage::ReplyMessage) << method;
    };
    // The rows depend on their order. 4.57 is cut to 4.5 and not rounded to 4.6; 2.3 is kept; 150
    // and -1 are no percentages, so the 2.3 from the row before stays.
    struct Perc { double d; double expected; } percs[] = {{4.57, 4.5}, {2.3, 2.3}, {150, 2.3}, {-1, 2.3}};
    for (const Perc& p : percs)
    {
        call("SetMinFilPerc", {p.d});
        EXPECT_DOUBLE_EQ(Rec<double>(rover, "GisRover", "GetMinFilPerc"), p.expected) << p.d;
    }
    // A plain int would travel as a 32-bit integer and not match the member's short. The same goes
    // for the bytes of SetColor below.
    call("SetTankVolume", {10, QVariant::fromValue(short(5))});
    EXPECT_EQ(Rec<short>(rover, "GisRover", "GetTankVolume", {10}), 0);
    call("SetTankVolume", {-1, QVariant::fromValue(short(-3))});
    EXPECT_EQ(Rec<short>(rover, "GisRover", "GetTankVolume", {-1}), 80);
    call("SetColor", {QVariant::fromValue(uchar(255)), QVariant::fromValue(uchar(0)), QVariant::fromValue(uchar(0))});
    // Red is the lowest byte, as in a COLORREF, so pure red is 255 and not 0xFF0000.
    EXPECT_EQ(Rec<int>(rover, "GisRover", "GetColor"), 255);
    call("SetName", {QStringLiteral("Новое имя")});
    call("SetPassword", {QStringLiteral("секрет42")});
    // The name is spelled this way on the bus, and clients call it so; the value is read back
    // through GetComment.
    call("SetSomment", {QStringLiteral("заметка")});
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("SetGisRover"), {Obj(rover)}));
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {nId}), QStringLiteral("Новое имя"));
    // A new object is fetched so that the checks see what reached the database, not what the first
    // object still holds.
    const QString back = m_client->Path(QStringLiteral("GetGisRover"), {nId});
    EXPECT_TRUE(Rec<bool>(back, "GisRover", "GetRoundFills"));
    EXPECT_EQ(Rec<short>(back, "GisRover", "GetRoundFillsUpTo"), 7);
    EXPECT_DOUBLE_EQ(Rec<double>(back, "GisRover", "GetMinFilPerc"), 2.3);
    EXPECT_EQ(Rec<QString>(back, "GisRover", "GetComment"), QStringLiteral("заметка"));
    EXPECT_EQ(Rec<QString>(back, "GisRover", "GetPassword"), QStringLiteral("секрет42"));

    // A tracker's settings go back to the tracker (no vehicle has its number).
    const int nTracker = int(CTestDay::c_nTestTracker);
    const QString tracker = m_client->Path(QStringLiteral("GetGisRover"), {-nTracker});
    EXPECT_EQ(m_client->Call(tracker, QStringLiteral("GisRover"), QStringLiteral("SetName"), {QStringLiteral("Т2")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("SetGisRover"), {Obj(tracker)}));
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {-nTracker}), QStringLiteral("Т2"));
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {nId}), QStringLiteral("Новое имя"));

    // Not a rover object of this client: false without a word.
    for (const QString& wrong : {QStringLiteral("/"), fuel, QStringLiteral("/GisRover/999")})
        EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("SetGisRover"), {Obj(wrong)})) << wrong.toStdString();

    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("SetGisRover: Name=Новое имя")));
    // Saving a vehicle logs its fields, but the password must not appear among them. This has to
    // go on holding when a field is added to that log line.
    EXPECT_FALSE(log.contains(QStringLiteral("секрет42")));
    EXPECT_TRUE(log.contains(QStringLiteral("CGisRover::SetMinFilPerc(): 150 is not a percentage")));
}

// Each list is filled in one object, saved, and loaded into another, so the values checked have
// travelled through the service and back. Saving takes the list as an object path and the account
// by name.
TEST_F(AutomationProcessTest, ServiceListsThroughTheFake)
{
    StartOpen();
    const QString params = m_client->Path(QStringLiteral("CreateRoverParams"));
    ASSERT_TRUE(params.startsWith(QStringLiteral("/GisRoverParams/")));
    const double date = Ole(m_day.t0);
    EXPECT_EQ(Rec<int>(params, "GisRoverParams", "AddRover", {5, 7, 3u, QStringLiteral("первый"), date}), 0);
    // The same vehicle number 5 is accepted again under another firm: two entries may share a
    // number. AddRover returns the index of the new entry, so the results are 0 and 1.
    EXPECT_EQ(Rec<int>(params, "GisRoverParams", "AddRover", {5, 8, 4u, QStringLiteral("второй"), date}), 1);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("SaveRoverParams"), {QStringLiteral("Гараж"), Obj(params)}));
    const QString loaded = m_client->Path(QStringLiteral("LoadRoverParams"), {QStringLiteral("Гараж")});
    ASSERT_TRUE(loaded.startsWith(QStringLiteral("/GisRoverParams/")));
    ASSERT_EQ(Rec<int>(loaded, "GisRoverParams", "GetRoversCount"), 2);
    EXPECT_EQ(Rec<int>(loaded, "GisRoverParams", "GetRoverID", {1}), 5);
    EXPECT_EQ(Rec<int>(loaded, "GisRoverParams", "GetRoverFirmID", {1}), 8);
    EXPECT_EQ(Rec<uint>(loaded, "GisRoverParams", "GetRoverFlags", {0}), 3u);
    EXPECT_EQ(Rec<QString>(loaded, "GisRoverParams", "GetRoverComment", {0}), QStringLiteral("первый"));
    EXPECT_EQ(Rec<int>(loaded, "GisRoverParams", "GetRoverID", {2}), 0);
    // An account without records on the service: nothing handed out.
    EXPECT_EQ(m_client->Path(QStringLiteral("LoadRoverParams"), {QStringLiteral("Пусто")}), QStringLiteral("/"));

    const QString clients = m_client->Path(QStringLiteral("CreateClients"));
    // Unlike vehicles, clients need a number other than 0, a name, and a number not yet in the
    // list. The refused rows return -1 and take no index: number 1 gets index 0, its repetition is
    // refused, and number 2 gets index 1.
    struct Add { int nId; QString name; int expected; } adds[] = {
        {0, QStringLiteral("Ноль"), -1}, {1, QString(), -1}, {1, QStringLiteral("Иван"), 0}, {1, QStringLiteral("Пётр"), -1},
        {2, QStringLiteral("Пётр"), 1}};
    for (const Add& a : adds)
        EXPECT_EQ(Rec<int>(clients, "GisClients", "AddClient", {a.nId, a.name, QStringLiteral("к"), QStringLiteral("привет"), 9u}),
                  a.expected) << a.nId;
    EXPECT_EQ(Rec<int>(clients, "GisClients", "GetClientsCount"), 2);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("SaveClients"), {QStringLiteral("Гараж"), Obj(clients)}));
    // The path belongs to an existing object of this client but of another kind, so the answer is
    // false and not a bus error. The list saved just before must stay as it was, which the two
    // clients loaded next confirm.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("SaveClients"), {QStringLiteral("Гараж"), Obj(params)}));
    const QString back = m_client->Path(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")});
    ASSERT_EQ(Rec<int>(back, "GisClients", "GetClientsCount"), 2);
    EXPECT_EQ(Rec<QString>(back, "GisClients", "GetClientName", {1}), QStringLiteral("Пётр"));
    EXPECT_EQ(Rec<QString>(back, "GisClients", "GetClientMsg", {0}), QStringLiteral("привет"));
    EXPECT_EQ(Rec<uint>(back, "GisClients", "GetClientFlags", {0}), 9u);
    m_client->Call(back, QStringLiteral("GisClients"), QStringLiteral("ClearAll"));
    EXPECT_EQ(Rec<int>(back, "GisClients", "GetClientsCount"), 0);
}

TEST_F(AutomationProcessTest, ControlSetsAndPointsAreSaved)
{
    StartOpen();
    ASSERT_EQ(m_client->Db<int>(QStringLiteral("GetCtrlPtGroupsCount")), m_nSets);
    QList<int> setIds;
    for (int i = 0; i < m_nSets; ++i)
        setIds << m_client->Db<int>(QStringLiteral("GetCtrlPtGroupId"), {i});
    EXPECT_TRUE(setIds.contains(CTestDay::c_nSetId));
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetCtrlPtGroupId"), {m_nSets}), 0);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetCtrlPtCount"), {CTestDay::c_nSetId}), 2);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetCtrlPtId"), {CTestDay::c_nSetId, 1}), m_day.nPointB);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetCtrlPtCount"), {777}), 0);

    // The new set is used for everything created below, so the points of the fixture and of the
    // demo keep their places and indices.
    const int nSet = m_client->Db<int>(QStringLiteral("CreateCtrlPtGroup"), {QStringLiteral("Новая группа")});
    EXPECT_EQ(nSet, m_nMaxSetId + 1);
    const double lat = m_day.latA + 0.01, lon = m_day.lonA;
    auto create = [&](double dLat, double dLon, double dRad, int nColor) {
        return m_client->Db<int>(QStringLiteral("CreateCtrlPt"), {nSet, QStringLiteral("Ц"), dLat, dLon, dRad, nColor});
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every row has a single fault: a latitude beyond 90, a longitude beyond 180, a latitude that
    // is no number, a negative radius, a radius that is no number, and a colour of more than 24
    // bits. A refusal returns 0, which is no valid point number.
    struct Bad { double lat, lon, rad; int color; } bad[] = {
        {91, lon, 100, 0}, {lat, 181, 100, 0}, {nan, lon, 100, 0}, {lat, lon, -1, 0}, {lat, lon, nan, 0}, {lat, lon, 100, 0x1000000}};
    for (const Bad& b : bad)
        EXPECT_EQ(create(b.lat, b.lon, b.rad, b.color), 0) << b.lat << " " << b.lon << " " << b.rad << " " << b.color;
    const int nPoint = create(lat, lon, 150, 0x00FF00);
    // The next number after the highest control in use, areas included. The six refused attempts
    // above must not have used any up.
    EXPECT_EQ(nPoint, m_nMaxControl + 1);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("CreateCtrlPt"), {777, QStringLiteral("x"), lat, lon, 1.0, 0}), 0);
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("UpdateCtrlPt"), {nPoint, QStringLiteral("Ц2"), lat, lon + 0.001, 250.0, 0xFF}));
    // The update with a latitude of 95 must change nothing at all, not even the valid name it
    // brings: the saved point is checked below for the name "Ц2".
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("UpdateCtrlPt"), {nPoint, QStringLiteral("Ц3"), 95.0, lon, 250.0, 0xFF}));
    if (m_nArea)
    {
        EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("UpdateCtrlPt"), {m_nArea, QStringLiteral("x"), lat, lon, 1.0, 0}));
        EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::UpdateCtrlPt(): Abstract control is not a CtrlPt %1\n").arg(m_nArea)));
    }
    // A point a route uses stays, with the reason in the log.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("DeleteCtrlPt"), {1}));
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::DeleteCtrlPt: Can't delete CtrlPt: Нельзя удалить контрольную точку")));
    // A visit of a point deleted meanwhile has no name.
    ASSERT_EQ(m_client->Db<int>(QStringLiteral("DetectVisits"),
                                {int(CTestDay::c_nVehicle), m_day.nPointB, Ole(m_day.t0), Ole(m_day.tEnd), 0}),
              1);
    // This point can go because neither a route of the database nor an alarm uses it: the fixture
    // put A alone under the zone alarm. The list of visits outlives the point.
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("DeleteCtrlPt"), {m_day.nPointB}));
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetVisitName"), {0}), QString());
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("DeleteCtrlPt"), {m_day.nPointB}));

    // What the program saved.
    CGpsDb db(nullptr, nullptr);
    QString error;
    // The program is still running here, so what this second reader finds was saved with the
    // changes themselves and not at the program's end.
    ASSERT_TRUE(db.Open(m_ws + QStringLiteral("/Gps"), m_ws + QStringLiteral("/area3.g2n"), &error, true, nullptr));
    const CGpsCtrlPt* pSaved = db.FindCtrlPt(nPoint);
    ASSERT_NE(pSaved, nullptr);
    EXPECT_EQ(pSaved->m_strName, QStringLiteral("Ц2"));
    EXPECT_FLOAT_EQ(pSaved->m_fRadius, 250.0f);
    EXPECT_EQ(pSaved->m_crColor, COLORREF(0xFF));
    EXPECT_FLOAT_EQ(pSaved->m_ptCentre.y, float(lat));
    EXPECT_EQ(static_cast<const CGpsCtrlPtSet*>(pSaved->m_pParent)->m_nID, nSet);
    // The deletion reached the files, while control 1, whose deletion was refused, is still there.
    EXPECT_EQ(db.FindControl(uint32_t(m_day.nPointB)), nullptr);
    EXPECT_NE(db.FindControl(1), nullptr);
}

TEST_F(AutomationProcessTest, UpdatingAPointAnAlarmWatchesSendsTheAlarms)
{
    StartOpen();
    // Counts the requests with command 8, the upload of the alarm database, among everything the
    // fake has received. Requests without a summary or a command are passed over.
    auto uploads = [&] {
        int n = 0;
        for (const auto& r : s_fake->Received())
            if (r.contains("summary") && r["summary"].contains("command") && r["summary"]["command"] == 8)
                ++n;
        return n;
    };
    // Other tests may have left uploads in the shared fake, so the checks compare with this count
    // and not with fixed numbers.
    const int nBefore = uploads();
    auto update = [&](int32_t nPoint, float lon, float lat) {
        return m_client->Db<bool>(QStringLiteral("UpdateCtrlPt"), {int(nPoint), QStringLiteral("Т"), double(lat), double(lon), 300.0, 0});
    };
    // No alarm watches B: nothing goes to the service.
    EXPECT_TRUE(update(m_day.nPointB, m_day.lonB, m_day.latB));
    // The count is read straight after the reply with no waiting, which relies on UpdateCtrlPt
    // answering after its upload has reached the service.
    EXPECT_EQ(uploads(), nBefore);
    // The zone alarm watches A: the alarm database goes again.
    EXPECT_TRUE(update(m_day.nPointA, m_day.lonA, m_day.latA));
    EXPECT_EQ(uploads(), nBefore + 1);
    EXPECT_FALSE(s_fake->State()["alarm_db"].is_null());
    // And a watched point cannot be deleted.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("DeleteCtrlPt"), {m_day.nPointA}));
    EXPECT_TRUE(Log().contains(QStringLiteral("используется в уведомлении")));
}

// An object belongs to the bus connection that had it made. Others get an error for it or cannot
// pass it as an argument, it is freed when its owner leaves the bus, and the program lives as long
// as a database object exists.
TEST_F(AutomationProcessTest, ObjectsBelongToTheirClientAndGoWithIt)
{
    StartOpen();
    const QString epoch = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    // The second client's paths are kept outside the block so that they can still be tried after
    // its connection has closed.
    QString strOtherDb, strOtherEpoch;
    {
        CClient other(m_bus.Address(), QStringLiteral("client2"));
        // Another client's object answers it with an access error.
        const QDBusMessage r = other.Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("GetGroupsCount"));
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        EXPECT_EQ(other.Release(epoch).type(), QDBusMessage::ErrorMessage);
        ASSERT_TRUE(other.Create());
        const QString ownEpoch = other.Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
        ASSERT_TRUE(ownEpoch.startsWith(QStringLiteral("/GisEpoch/")));
        // Objects of other clients are not this client's arguments.
        const QString rover = m_client->Path(QStringLiteral("GetGisRover"), {int(CTestDay::c_nVehicle)});
        EXPECT_FALSE(other.Db<bool>(QStringLiteral("SetGisRover"), {Obj(rover)}));
        // At the end of the block this client owns a database and one record object, the two that
        // the log line below counts. The rover object was made by the first client and does not
        // belong to that number.
        strOtherDb = other.m_strDb;
        strOtherEpoch = ownEpoch;
    }
    // The second client left without releasing: its objects went with it, the first's stay.
    ASSERT_TRUE(WaitFor([this] { return Log().contains(QStringLiteral("left the bus; 2 objects freed")); }));
    for (const QString& gone : {strOtherDb, strOtherEpoch})
        EXPECT_EQ(m_client->Call(gone, QStringLiteral("Object"), QStringLiteral("Release")).type(), QDBusMessage::ErrorMessage);
    EXPECT_DOUBLE_EQ(Prop(epoch, "org.qel.Orvo.GisEpoch", "flag").toInt(), 1);
    EXPECT_EQ(m_client->Release(epoch).type(), QDBusMessage::ReplyMessage);
    // The first release removed the object from the bus, so the path now leads nowhere.
    EXPECT_EQ(m_client->Release(epoch).type(), QDBusMessage::ErrorMessage);

    // The program started for automation ends with its last database object.
    const QString second = m_client->Get<QDBusObjectPath>(QStringLiteral("/GisDatabase"), QString(), QStringLiteral("Create")).path();
    // One client may hold several database objects. The second was made with a direct Get and not
    // with Create(), which would have overwritten m_strDb and lost the path released here.
    EXPECT_EQ(m_client->Release(m_client->m_strDb).type(), QDBusMessage::ReplyMessage);
    // The other one keeps the program serving.
    EXPECT_EQ(m_client->Get<int>(second, QStringLiteral("GisDatabase"), QStringLiteral("GetHour"), {0.5}), 12);
    EXPECT_EQ(m_orvo.state(), QProcess::Running);
    // The answer to the last release still has to arrive: the program ends after replying, not
    // while handling the call.
    EXPECT_EQ(m_client->Release(second).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(m_orvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_orvo.exitCode(), 0);
    EXPECT_TRUE(Log().contains(QStringLiteral("Automation: the last client has gone")));
}

TEST_F(AutomationProcessTest, GdbusSeesEveryMemberAndCallsAsAClient)
{
    StartOpen();
    const QString rover = m_client->Path(QStringLiteral("GetGisRover"), {int(CTestDay::c_nVehicle)});
    const QString fuel = m_client->Path(QStringLiteral("GetFuels"), {int(CTestDay::c_nVehicle), 0, Ole(m_day.t0), Ole(m_day.tEnd)});
    const QString params = m_client->Path(QStringLiteral("CreateRoverParams"));
    const QString clients = m_client->Path(QStringLiteral("CreateClients"));
    // The first entry of args is gdbus's subcommand, and the address option has to stand right
    // after it. Error output is joined to the normal output because a refused call reports its
    // reason there.
    auto gdbus = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral("gdbus"), QStringList{args.first(), QStringLiteral("--address"), m_bus.Address()} + args.mid(1));
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    auto introspect = [&](const QString& path) {
        return gdbus({QStringLiteral("introspect"), QStringLiteral("--dest"), c_strService, QStringLiteral("--object-path"), path});
    };
    // These are the names as clients use them on the bus, unusual spellings included; renaming a
    // member breaks its callers even if the program still builds.
    const struct { QString path; QStringList members; } objects[] = {
        {m_client->m_strDb,
         {"IsOpen", "Open", "GetGroupsCount", "GetRoversCount", "GetRoverID", "GetGroupName", "GetRoverName", "GetRoverRun",
          "DetectVisits", "GetVisitIn", "GetVisitOut", "DetectSegments", "GetSegmentIn", "GetSegmentOut", "GetSegmentType",
          "GetSegmentLocation", "GetSegmentRun", "ClearRoute", "GetRoutePointsCount", "AddRoutePoint", "DetectRouteVisits",
          "GetCtrlPtName", "GetVisitName", "HasVisitIn", "HasVisitOut", "GetSegmentInStr", "GetSegmentOutStr", "GetVisitInStr",
          "GetVisitOutStr", "GetCloseCtrlPoint", "GetSegmentFuelIn", "GetSegmentFuelOut", "HasSegmentFuel", "GetSegmentLat",
          "GetSegmentLon", "GetLastRoverLoc", "LoadRoverParams", "CreateRoverParams", "SaveRoverParams", "LoadClients",
          "CreateClients", "SaveClients", "GetCtrlPtGroupsCount", "GetCtrlPtGroupId", "GetCtrlPtCount", "GetCtrlPtId",
          "GetCtrlPtPos", "CreateCtrlPtGroup", "CreateCtrlPt", "DeleteCtrlPt", "UpdateCtrlPt", "GetEpochCount", "GetEpoch",
          "GetFuels", "GetGisRover", "SetGisRover", "GetHour", "GetMinute", "GetSecond", "Release"}},
        {rover,
         {"GetID", "GetName", "SetName", "GetPassword", "SetPassword", "GetState", "GetComment", "SetSomment", "GetColor",
          "SetColor", "GetMinFilPerc", "SetMinFilPerc", "GetMinDisPerc", "SetMinDisPerc", "GetTankVolume", "SetTankVolume",
          "GetTankVolumeAuto", "SetTankVolumeAuto", "GetDetectFuelBreaks", "SetDetectFuelBreaks", "GetDetectDisOnStop",
          "SetDetectDisOnStop", "GetRoundFills", "SetRoundFills", "GetRoundFillsUpTo", "SetRoundFillsUpTop", "Release"}},
        {fuel,
         {"GetFuelCount", "GetFuel", "GetFuelTime", "GetFuelTime1C", "GetBreaksCount", "GetBreakStart", "GetBreakStart1C",
          "GetBreakEnd", "GetBreakEnd1C", "GetBreak", "GetBreakLevel", "Release"}},
        {params,
         {"GetRoversCount", "GetRoverID", "GetRoverPassword", "GetRoverComment", "GetRoverFirmID", "GetRoverFlags",
          "GetRoverFirstEpoch", "GetRoverLastEpoch", "GetRoverMinDelay", "SetRoverFirmID", "SetRoverFlags", "ClearAll",
          "AddRover", "Release"}},
        {clients,
         {"GetClientsCount", "GetClientID", "GetClientName", "GetClientComment", "GetClientMsg", "GetClientFlags", "ClearAll",
          "AddClient", "Release"}},
    };
    for (const auto& o : objects)
    {
        // gdbus runs on a connection of its own and owns none of these objects, yet it gets their
        // descriptions. Describing is open to any client, while calling a member is not, as the
        // refusal further down shows.
        const QString text = introspect(o.path);
        // The pattern needs both ends. Without the word boundary "Open" would be found in
        // "IsOpen(", and without the bracket "GetFuel" would be found in "GetFuelCount(".
        for (const QString& m : o.members)
            EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\b%1\\(").arg(m)))) << o.path.toStdString() << " " << m.toStdString();
    }
    EXPECT_TRUE(introspect(m_client->m_strDb).contains(QStringLiteral("interface org.qel.Orvo.GisDatabase")));
    // The wire types of the record members: short, byte.
    const QString xml = gdbus({QStringLiteral("introspect"), QStringLiteral("--xml"), QStringLiteral("--dest"), c_strService,
                               QStringLiteral("--object-path"), rover});
    // "n" is D-Bus's 16-bit integer and "y" its byte. Strictly typed clients build their arguments
    // from these letters, so turning such a member into an int would break them.
    EXPECT_TRUE(xml.contains(QStringLiteral("type=\"n\""))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("type=\"y\"")));

    // gdbus as a client of its own: its object, its answer; another client's object refuses it.
    const QString created = gdbus({QStringLiteral("call"), QStringLiteral("--dest"), c_strService, QStringLiteral("--object-path"),
                                   QStringLiteral("/GisDatabase"), QStringLiteral("--method"), QStringLiteral("org.qel.Orvo.Create")});
    // The object made here belongs to the gdbus process and goes when that process leaves the bus.
    // The next gdbus call is yet another client.
    EXPECT_TRUE(created.contains(QStringLiteral("objectpath '/GisDatabase/"))) << created.toStdString();
    const QString refused = gdbus({QStringLiteral("call"), QStringLiteral("--dest"), c_strService, QStringLiteral("--object-path"),
                                   m_client->m_strDb, QStringLiteral("--method"), QStringLiteral("org.qel.Orvo.GisDatabase.GetHour"),
                                   QStringLiteral("0.5")});
    EXPECT_TRUE(refused.contains(QStringLiteral("AccessDenied"))) << refused.toStdString();
    // The program keeps serving the first client.
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
}

namespace {

// What an object's description lists: each interface with the number of times it is listed, and
// each interface's members the same way.
struct CDescription
{
    // QMap keeps its keys sorted, so keys() can be compared with a sorted list of the expected
    // names.
    QMap<QString, int> interfaces;
    QMap<QString, QMap<QString, int>> members;
    QString error;
};

// Counts names and does not just collect them, so a repetition shows: an interface listed twice
// gets the count 2, and its members add up over both listings. iface holds the interface that is
// open at the moment; elements outside one are not counted.
CDescription ParseIntrospection(const QString& xml)
{
    CDescription d;
    QXmlStreamReader r(xml);
    QString iface;
    while (!r.atEnd())
    {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("interface"))
        {
            iface = r.attributes().value(QLatin1String("name")).toString();
            ++d.interfaces[iface];
        }
        else if (r.isEndElement() && r.name() == QLatin1String("interface"))
            iface.clear();
        else if (r.isStartElement() && !iface.isEmpty() &&
                 (r.name() == QLatin1String("method") || r.name() == QLatin1String("property") ||
                  r.name() == QLatin1String("signal")))
            ++d.members[iface][r.attributes().value(QLatin1String("name")).toString()];
    }
    // A syntax error makes atEnd() true, so the loop ends in that case too, with whatever was
    // counted so far. The text is kept for the caller, which must look at it before trusting the
    // counts.
    if (r.hasError())
        d.error = r.errorString();
    return d;
}

}  // namespace

// The factory, a database and each kind of record describe every interface once, with every
// member once, and a strict client (busctl) accepts each description; the properties still
// answer their owner only.
TEST_F(AutomationProcessTest, EveryObjectDescribesEachInterfaceOnce)
{
    StartOpen();
    const int nId = int(CTestDay::c_nVehicle);
    // The order matters: the record with properties must stay at index 2, because the access check
    // after the loop picks it by that index.
    const struct
    {
        QString path;
        QString own;
    } objects[] = {
        {QStringLiteral("/GisDatabase"), QStringLiteral("org.qel.Orvo")},
        {m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase")},
        {m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA}), QStringLiteral("org.qel.Orvo.GisEpoch")},
        {m_client->Path(QStringLiteral("GetGisRover"), {nId}), QStringLiteral("org.qel.Orvo.GisRover")},
        {m_client->Path(QStringLiteral("GetFuels"), {nId, 0, Ole(m_day.t0), Ole(m_day.tEnd)}), QStringLiteral("org.qel.Orvo.GisRoverFuel")},
        {m_client->Path(QStringLiteral("CreateRoverParams")), QStringLiteral("org.qel.Orvo.GisRoverParams")},
        {m_client->Path(QStringLiteral("CreateClients")), QStringLiteral("org.qel.Orvo.GisClients")},
    };
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Empty when the tool is not installed; the loop then skips the part that needs it and still
    // makes the other checks.
    const QString busctlPath = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    for (const auto& o : objects)
    {
        SCOPED_TRACE(o.path.toStdString());
        // A member that could not make its object answers "/" or nothing. Describing the root
        // instead would give confusing failures further down.
        ASSERT_TRUE(o.path.startsWith(QLatin1Char('/')) && o.path != QStringLiteral("/"));
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, o.path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                        QStringLiteral("Introspect"));
        const QDBusMessage r = m_client->Bus().call(m, QDBus::Block, 60000);
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        const QString xml = r.arguments().value(0).toString();
        const CDescription d = ParseIntrospection(xml);
        EXPECT_TRUE(d.error.isEmpty()) << d.error.toStdString();
        QStringList expected = {o.own, properties, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                QStringLiteral("org.freedesktop.DBus.Peer")};
        // The factory at /GisDatabase belongs to no client and cannot be released, so it alone
        // lacks the Object interface.
        if (o.path != QStringLiteral("/GisDatabase"))
            expected << QStringLiteral("org.qel.Orvo.Object");
        expected.sort();
        // The whole set is compared, so an interface too many fails just as one too few does.
        EXPECT_EQ(QStringList(d.interfaces.keys()), expected) << xml.toStdString();
        for (auto it = d.interfaces.begin(); it != d.interfaces.end(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        // A member listed twice fails even when the two have different arguments: strict clients
        // do not accept overloads, so a member name may appear once in an interface.
        for (auto it = d.members.begin(); it != d.members.end(); ++it)
            for (auto m2 = it.value().begin(); m2 != it.value().end(); ++m2)
                EXPECT_EQ(m2.value(), 1) << it.key().toStdString() << "." << m2.key().toStdString();
        for (const char* member : {"Get", "GetAll", "Set"})
            EXPECT_TRUE(d.members.value(properties).contains(QLatin1String(member))) << member;

        // busctl (where systemd's tools are installed) refuses a description that lists a
        // member twice.
        if (busctlPath.isEmpty())
            continue;
        QProcess busctl;
        busctl.setProcessEnvironment(m_env);
        busctl.start(busctlPath, {QStringLiteral("--address=%1").arg(m_bus.Address()), QStringLiteral("--no-pager"),
                                                QStringLiteral("introspect"), c_strService, o.path});
        ASSERT_TRUE(busctl.waitForFinished(60000));
        const QString out = QString::fromUtf8(busctl.readAllStandardOutput() + busctl.readAllStandardError());
        EXPECT_FALSE(out.contains(QStringLiteral("Invalid introspection data"))) << out.toStdString();
        // busctl reads the values of the properties it lists too, which the owner alone may.
        if (o.own.endsWith(QStringLiteral("GisEpoch")))
            EXPECT_TRUE(out.contains(QStringLiteral("Failed to get all properties on interface org.qel.Orvo.GisEpoch: Access denied")))
                << out.toStdString();
        else
        {
            EXPECT_EQ(busctl.exitCode(), 0) << out.toStdString();
            EXPECT_TRUE(out.contains(o.own)) << out.toStdString();
        }
    }
    // The one Properties interface is still the owner's alone.
    CClient other(m_bus.Address(), QStringLiteral("client2"));
    // The path is the record object of the first client. Being able to read its description gives
    // the second client no right to its values.
    QDBusMessage get = QDBusMessage::createMethodCall(c_strService, objects[2].path, properties, QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.qel.Orvo.GisEpoch"), QStringLiteral("lat")});
    EXPECT_EQ(other.Bus().call(get, QDBus::Block, 60000).errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_NEAR(Prop(objects[2].path, "org.qel.Orvo.GisEpoch", "lat").toDouble(), m_day.latA, 1e-4);
}

// Two lists a client sends one after the other reach the service in that order: the second
// leaves only when the first has been answered, and a change to a list sent meanwhile is
// applied after the first send, as the client asked.
TEST_F(AutomationProcessTest, OneClientsCallsReachTheServiceInTheOrderSent)
{
    StartOpen();
    // sent() below compares the complete list of uploads, so requests left by earlier tests have
    // to go first.
    s_fake->Control({{"op", "reset"}});
    const QString a = m_client->Path(QStringLiteral("CreateClients"));
    const QString b = m_client->Path(QStringLiteral("CreateClients"));
    const QString epoch = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    EXPECT_EQ(Rec<int>(a, "GisClients", "AddClient", {1, QStringLiteral("Иван"), QString(), QString(), 0u}), 0);
    // List b gets three clients while a has one, so the number of entries in an upload tells which
    // list it was.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(Rec<int>(b, "GisClients", "AddClient", {i, QStringLiteral("К%1").arg(i), QString(), QString(), 0u}), i - 1);
    // The first list's answer is held back by the service.
    s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 16}, {"seconds", 60}});
    auto async = [&](const QString& path, const QString& iface, const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, path, QStringLiteral("org.qel.Orvo.") + iface, method);
        m.setArguments(args);
        return m_client->Bus().asyncCall(m, 120000);
    };
    QStringList answered;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    // The watcher notes the name when the reply comes, which makes answered the order of the
    // replies. The watchers are kept in a vector because destroying one would lose its signal, and
    // the call is handed back so that its reply can be read later.
    auto watch = [&](QDBusPendingCall call, const QString& name) {
        watchers.push_back(std::make_unique<QDBusPendingCallWatcher>(call));
        QObject::connect(watchers.back().get(), &QDBusPendingCallWatcher::finished, [&answered, name] { answered << name; });
        return call;
    };
    // One number per upload of a client list (command 16), in the order of arrival: how many
    // clients it carried.
    auto sent = [&] {
        QList<int> counts;
        for (const auto& r : s_fake->Received())
            if (r.contains("summary") && r["summary"].contains("command") && r["summary"]["command"] == 16)
                counts << r["summary"]["count"].get<int>();
        return counts;
    };
    const QDBusPendingCall first = watch(async(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("SaveClients"),
                                               {QStringLiteral("Гараж"), Obj(a)}), QStringLiteral("save a"));
    const QDBusPendingCall second = watch(async(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("SaveClients"),
                                                {QStringLiteral("Гараж"), Obj(b)}), QStringLiteral("save b"));
    // This change to list a is sent while a's first upload is held at the service. It must not
    // slip into that upload, and the third save must contain it.
    const QDBusPendingCall added = watch(async(a, QStringLiteral("GisClients"), QStringLiteral("AddClient"),
                                               {2, QStringLiteral("Пётр"), QString(), QString(), 0u}), QStringLiteral("add"));
    const QDBusPendingCall third = watch(async(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("SaveClients"),
                                               {QStringLiteral("Гараж"), Obj(a)}), QStringLiteral("save a again"));
    // A property written and an object released wait their turn too.
    QDBusMessage set = QDBusMessage::createMethodCall(c_strService, epoch, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set.setArguments({QStringLiteral("org.qel.Orvo.GisEpoch"), QStringLiteral("lat"), QVariant::fromValue(QDBusVariant(7.5))});
    const QDBusPendingCall written = watch(m_client->Bus().asyncCall(set, 120000), QStringLiteral("set"));
    const QDBusPendingCall released = watch(async(b, QStringLiteral("Object"), QStringLiteral("Release"), {}), QStringLiteral("release b"));
    // Exactly one request is held at the service, so the second save has not been sent next to the
    // first.
    ASSERT_TRUE(WaitFor([&] { return s_fake->Control({{"op", "held"}}).get<int>() == 1; }));
    // Another client is served meanwhile.
    {
        CClient other(m_bus.Address(), QStringLiteral("client2"));
        ASSERT_TRUE(other.Create());
        EXPECT_EQ(other.Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    }
    // Time for a call that wrongly overtakes the first to show itself. The event loop runs
    // meanwhile, so an early reply would be recorded too.
    QTest::qWait(300);
    EXPECT_EQ(sent(), QList<int>({1}));
    EXPECT_TRUE(answered.isEmpty()) << answered.join(u',').toStdString();

    s_fake->Control({{"op", "release"}});
    ASSERT_TRUE(WaitFor([&] { return answered.size() == 6; }));
    // Also calls that need no service, such as the added client and the property, are answered in
    // their turn and not ahead of it.
    EXPECT_EQ(answered, QStringList({"save a", "save b", "add", "save a again", "set", "release b"}));
    EXPECT_EQ(written.reply().type(), QDBusMessage::ReplyMessage) << written.reply().errorMessage().toStdString();
    EXPECT_EQ(released.reply().type(), QDBusMessage::ReplyMessage) << released.reply().errorMessage().toStdString();
    EXPECT_EQ(Prop(epoch, "org.qel.Orvo.GisEpoch", "lat").toDouble(), 7.5);
    // The queued release has taken effect, but after the upload of b that was asked for before it;
    // b's three clients in the list below prove that.
    EXPECT_EQ(m_client->Release(b).type(), QDBusMessage::ErrorMessage);
    for (const QDBusPendingCall& c : {first, second, third})
    {
        const QDBusPendingReply<bool> reply(c);
        ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        EXPECT_TRUE(reply.value());
    }
    EXPECT_EQ(QDBusPendingReply<int>(added).value(), 1);
    // One client from a, three from b, then two from a after the addition took effect.
    EXPECT_EQ(sent(), QList<int>({1, 3, 2}));
}

namespace {

// Linux keeps a folder per thread under /proc/<pid>/task. For a process that has ended the list is
// empty and the result 0, which is why the caller checks its first count.
int ThreadsOf(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

// 500 transfers of one client against a stalled service neither end the program nor multiply
// its threads; another client is served meanwhile, and all 500 are answered once the service
// answers.
TEST_F(AutomationProcessTest, ABurstOfTransfersAgainstAStalledServiceKeepsTheThreadsBounded)
{
    StartOpen();
    s_fake->Control({{"op", "reset"}});
    const QString clients = m_client->Path(QStringLiteral("CreateClients"));
    EXPECT_EQ(Rec<int>(clients, "GisClients", "AddClient", {1, QStringLiteral("Иван"), QString(), QString(), 0u}), 0);
    // One transfer first, so that whatever the program starts once for them runs already.
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("SaveClients"), {QStringLiteral("Гараж"), Obj(clients)}));
    const int nBefore = ThreadsOf(m_orvo.processId());
    ASSERT_GT(nBefore, 0);

    // No command is named, so loads and saves are both held back.
    s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"seconds", 120}});
    constexpr int c_nCalls = 500;
    std::vector<QDBusPendingCall> calls;
    calls.reserve(c_nCalls);
    // Loads and saves alternate, 250 of each, all on one connection and without waiting for any
    // reply.
    for (int i = 0; i < c_nCalls; ++i)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                        i % 2 ? QStringLiteral("SaveClients") : QStringLiteral("LoadClients"));
        m.setArguments(i % 2 ? QVariantList{QStringLiteral("Гараж"), Obj(clients)} : QVariantList{QStringLiteral("Гараж")});
        calls.push_back(m_client->Bus().asyncCall(m, 120000));
    }
    ASSERT_TRUE(WaitFor([&] { return s_fake->Control({{"op", "held"}}).get<int>() == 1; }));
    // Another client is answered meanwhile.
    CClient other(m_bus.Address(), QStringLiteral("client2"));
    ASSERT_TRUE(other.Create());
    EXPECT_EQ(other.Db<int>(QStringLiteral("GetGroupsCount")), int(m_groupNames.size()));
    const int nDuring = ThreadsOf(m_orvo.processId());
    // Calls waiting their turn must not hold a thread each. Two more than before are allowed for;
    // a thread per call would add hundreds.
    EXPECT_LE(nDuring, nBefore + 2) << "threads before " << nBefore << ", during " << nDuring;
    EXPECT_EQ(m_orvo.state(), QProcess::Running);
    // The last call must still be waiting, otherwise the thread count above was not taken under
    // the full load.
    EXPECT_FALSE(calls.back().isFinished());

    s_fake->Control({{"op", "release"}});
    // The 500 transfers go to the service one after the other, so this wait gets more time than
    // the usual minute.
    ASSERT_TRUE(WaitFor([&] { return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }); },
                        300000));
    for (int i = 0; i < c_nCalls; ++i)
    {
        // Replies are read by the index of the call, so a reply of the wrong kind shows up. Every
        // load must have given an object of its own kind, not the "/" of a failed load.
        const QDBusMessage r = calls[size_t(i)].reply();
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << i << ": " << r.errorMessage().toStdString();
        if (i % 2)
            EXPECT_TRUE(r.arguments().value(0).toBool()) << i;
        else
            EXPECT_TRUE(qdbus_cast<QDBusObjectPath>(r.arguments().value(0)).path().startsWith(QStringLiteral("/GisClients/"))) << i;
    }
    EXPECT_LE(ThreadsOf(m_orvo.processId()), nBefore + 2);
    EXPECT_EQ(m_orvo.state(), QProcess::Running);
}

// SIGTERM while one client's transfer is under way and its later calls wait behind it: the
// program ends in order, and every one of those calls gets the error the transfer gets, none
// an empty success.
TEST_F(AutomationProcessTest, EndedBySigtermItAnswersEveryWaitingCallWithAnError)
{
    StartOpen();
    s_fake->Control({{"op", "reset"}});
    s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"seconds", 120}});
    // This first call is the one under way. Waiting until the service holds it makes sure that the
    // 21 calls sent afterwards queue behind it.
    std::vector<QDBusPendingCall> calls{m_client->DbAsync(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")})};
    ASSERT_TRUE(WaitFor([&] { return s_fake->Control({{"op", "held"}}).get<int>() == 1; }));
    // GetHour needs neither the service nor a database, yet it waits behind the transfer and must
    // end with the same error.
    calls.push_back(m_client->DbAsync(QStringLiteral("GetHour"), {0.5}));
    for (int i = 0; i < 20; ++i)
        calls.push_back(m_client->DbAsync(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")}));
    // The program has all of them: its answer to a later message of the same client, which the
    // bus library answers itself, comes after they were taken in.
    QDBusMessage introspect = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb,
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    ASSERT_EQ(m_client->Bus().call(introspect, QDBus::Block, 60000).type(), QDBusMessage::ReplyMessage);
    // If a call were already answered, the errors checked below would say nothing about the
    // ending.
    for (const QDBusPendingCall& c : calls)
        ASSERT_FALSE(c.isFinished());
    m_orvo.terminate();
    ASSERT_TRUE(Finished());
    // NormalExit means that the program caught the signal and left on its own; a process the
    // signal killed would be reported as CrashExit.
    EXPECT_EQ(m_orvo.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(WaitFor([&] { return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }); }));
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const QDBusMessage r = calls[i].reply();
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << i;
        // The name and the text show that the program itself answered. Had it just vanished, the
        // bus library would have reported an error of its own.
        EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed")) << i << ": " << r.errorMessage().toStdString();
        EXPECT_EQ(r.errorMessage(), QStringLiteral("The program ends")) << i;
    }
    // The fake serves the next tests too and would otherwise go on holding the request for the
    // rest of the 120 seconds.
    s_fake->Control({{"op", "release"}});
}

// Runs the automation interface from another language and D-Bus library. The script makes and
// opens its own database, so the program is started without one, and it reports its findings as
// one JSON object on standard output.
TEST_F(AutomationProcessTest, PythonClientScript)
{
    StartProgram();
    QProcess python;
    python.setProcessEnvironment(m_env);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(AUTOMATION_CLIENT), m_ws});
    ASSERT_TRUE(python.waitForFinished(120000));
    const QByteArray err = python.readAllStandardError();
    // The exit code is checked before the output is parsed: a script that failed prints no
    // complete JSON, and its error text explains more than a parse error would.
    ASSERT_EQ(python.exitCode(), 0) << err.toStdString();
    const nlohmann::json out = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
    EXPECT_FALSE(out["open_before"].get<bool>());
    EXPECT_TRUE(out["opened"].get<bool>());
    EXPECT_EQ(out["groups"].get<int>(), int(m_groupNames.size()));
    EXPECT_EQ(QString::fromStdString(out["group0"].get<std::string>()), m_groupNames.value(0));
    EXPECT_EQ(out["hour"].get<int>(), 12);
    // The script's second AddClient is refused, so the list holds one client.
    EXPECT_EQ(out["added"], nlohmann::json::array({0, -1}));
    EXPECT_EQ(out["clients"].get<int>(), 1);
    EXPECT_EQ(out["bad_argument"].get<std::string>(), "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(out["groups_after"].get<int>(), int(m_groupNames.size()));
    // The script released its database: the program has ended.
    EXPECT_TRUE(Finished());
}

TEST_F(AutomationProcessTest, TheBusStartsTheProgramFromItsServiceFile)
{
    // A normal start writes the service file; "Unregserver" removes it.
    const QString file = Path(QStringLiteral("data/dbus-1/services/org.qel.Orvo.service"));
    // A copy, since the normal start and the removal need an extra variable that the automation
    // start does without.
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox --disable-gpu"));
    {
        // No first login, no web tabs.
        QSettings ini(m_ws + QStringLiteral("/config/QEL/Orvo.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,0,1,0,1,0"));
        // Replaces the fake's address that SetUp wrote, so this start sends nothing to the fake
        // the suite shares.
        ini.setValue(QStringLiteral("Orvo/GisServer"), QStringLiteral("127.0.0.1:9"));
    }
    QProcess normal;
    normal.setProcessEnvironment(env);
    normal.setWorkingDirectory(m_ws);
    normal.setProcessChannelMode(QProcess::ForwardedChannels);
    normal.start(QStringLiteral(ORVO_PATH), {QStringLiteral("/dl"), QStringLiteral("0")});
    // Ends early when the program exits before writing the file; the check that follows then
    // reports the absence of the file.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(file) || normal.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(QFile::exists(file));
    normal.terminate();
    // The program must be gone before the bus starts another: both use the same runtime folder,
    // where the single-instance lock lies.
    ASSERT_TRUE(normal.waitForFinished(60000));
    const QString text = QString::fromUtf8(ReadFileBytes(file));
    EXPECT_TRUE(text.contains(QStringLiteral("Name=org.qel.Orvo\n")));
    // The bus runs exactly this command line, so the argument for automation has to be in it;
    // without it the bus would bring up the normal program.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=%1 /Automation\n").arg(QStringLiteral(ORVO_PATH))));

    // The bus reads the folder at its start: a bus of its own, with the file in place.
    CPrivateBus bus;
    QProcessEnvironment busEnv = m_env;
    // The program that this bus starts inherits the bus's environment and must not be led to the
    // first private bus. XDG_DATA_HOME stays in, since a session bus looks for service files in
    // its dbus-1/services folder.
    busEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(bus.Start(busEnv));
    // A connection that outlasts the client below and sees the service name go. Asking whether a
    // name is registered does not start the service, so watching cannot bring the program back.
    CClient watcher(bus.Address(), QStringLiteral("watching"));
    {
        CClient client(bus.Address(), QStringLiteral("activating"));
        // Nobody has started the program here. The call to a name without an owner makes the bus
        // run the command from the service file and deliver the call once the name is taken.
        ASSERT_TRUE(client.Create());
        EXPECT_TRUE(client.Db<bool>(QStringLiteral("Open"), {m_ws}));
        EXPECT_EQ(client.Db<int>(QStringLiteral("GetGroupsCount")), int(m_groupNames.size()));
    }
    // The client has gone: so has the program the bus started.
    ASSERT_TRUE(WaitFor([&] { return !watcher.Bus().interface()->isServiceRegistered(c_strService).value(); }));
    // Its single-instance lock goes last, at its very end.
    const QString lock = Path(QStringLiteral("run/%1.lock").arg(QLatin1String(c_szInstanceName)));
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(lock); }));

    QProcess unreg;
    unreg.setProcessEnvironment(env);
    unreg.setWorkingDirectory(m_ws);
    unreg.setProcessChannelMode(QProcess::ForwardedChannels);
    // Waiting for the lock to go means that this start meets no running instance. It removes the
    // service file and ends by itself.
    unreg.start(QStringLiteral(ORVO_PATH), {QStringLiteral("/Unregserver")});
    ASSERT_TRUE(unreg.waitForFinished(120000));
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
