// The running program on a demo workspace with the fake service started as scripts/demo starts
// it (the workspace's simulated vehicles and the spare trackers): an alarm of a simulated vehicle
// is confirmed through the alarm window against commands 17 and 18, and the spare tracker the
// README names is added to a vehicle group and to a new group through the tree's own commands.

#include "support/TreeCommandsFixture.h"

#include "dialogs/AlarmWarningDlg.h"
#include "support/FakeGisArgs.h"
#include "history/GpsRoverInfo.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

namespace {

class CSilentPlayer : public IAlarmSoundPlayer
{
public:
    void Play() override {}
};

}  // namespace

class DemoServiceTest : public TreeCommandsTest
{
protected:
    // Each test starts its own fake over its own workspace (below), none for the suite.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    void PrepareService() override
    {
        WriteDemoWorkspaceHere();
        if (HasFatalFailure())
            return;
        // The fake as scripts/demo starts it, with alarms often enough for a test.
        const CScopedFakeGisArgs args({QStringLiteral("--demo-workspace"), Dir(), QStringLiteral("--count"), QStringLiteral("20"),
                                       QStringLiteral("--report-seconds"), QStringLiteral("1"),
                                       QStringLiteral("--alarms-per-hour"), QStringLiteral("120")});
        m_pFake = std::make_unique<FakeGisProcess>(
            FakeGisProcess::Options{.signKey = DemoSigningKey(), .strNamespace = DemoSoapNamespace()});
        QString error;
        ASSERT_TRUE(m_pFake->Start(&error)) << error.toStdString();
        s_gis = m_pFake.get();
        PointSettingsAt(m_pFake->Server(), [&](QSettings& ini) { ini.setValue(QStringLiteral("Orvo/VerServer"), m_pFake->Server()); });
    }
    void InstallMore(COrvoApp& app) override
    {
        InstallAlarmWarnings(app);
        CAlarmWarningDlg::SetPlayerFactory([] { return std::make_unique<CSilentPlayer>(); });
        // A shorter wait for the tracker: it reports each second while its alarm is pending.
        CAlarmWarningDlg::s_nWaitStepMs = 15;
    }
    void TearDown() override
    {
        TreeCommandsTest::TearDown();
        CAlarmWarningDlg::SetPlayerFactory(nullptr);
        CAlarmWarningDlg::s_nWaitStepMs = 100;
        s_gis = nullptr;
        m_pFake.reset();
    }

    // The first alarm window the engine opened, or null.
    CAlarmWarningDlg* FirstAlarmWindow()
    {
        for (const auto* pMap : {&m_app->GetAlarmWarnings(true), &m_app->GetAlarmWarnings(false)})
            for (const auto& p : *pMap)
                if (auto* pDlg = qobject_cast<CAlarmWarningDlg*>(p.data()))
                    return pDlg;
        return nullptr;
    }
    std::vector<nlohmann::json> InfoRequests(uint32_t nId)
    {
        std::vector<nlohmann::json> out;
        for (const auto& r : s_gis->Received())
            if (r.contains("summary") && r["summary"].value("command", 0) == 17 &&
                r["summary"].value("tracker_id", 0u) == nId)
                out.push_back(r);
        return out;
    }

    std::unique_ptr<FakeGisProcess> m_pFake;
};

TEST_F(DemoServiceTest, AnAlarmOfASimulatedVehicleIsConfirmed)
{
    Db().StartHttpEngine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FirstAlarmWindow() != nullptr; }, 90000)) << "no alarm came";
    // No more presses: one pressed again before its confirmation would only stay pending, one
    // pressed after it would spoil the outcome.
    s_gis->Control({{"op", "set_alarm_rate"}, {"alarm_per_hour", 0}});
    CAlarmWarningDlg* pDlg = FirstAlarmWindow();
    const uint32_t nId = pDlg->GetId();
    EXPECT_TRUE(pDlg->GetTextCtrl()->text().contains(QStringLiteral(" %1 (").arg(nId))) << "a vehicle of the tree";
    m_pScript->ClearBoxes();
    pDlg->GetConfirmButton()->click();
    // The service knew the tracker and its pending alarm; the tracker took the confirmation
    // within the wait.
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Прием сигнала тревоги подтвержден")});
    EXPECT_EQ(InfoRequests(nId).size(), 2u);
    bool bSent = false;
    const nlohmann::json state = s_gis->State();
    for (const auto& c : state["tracker_commands"])
        bSent = bSent || (c["tracker_id"] == nId && c["code"] == 4);
    EXPECT_TRUE(bSent);
    EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());

    // Once more: nothing is pending and nothing more is sent.
    m_pScript->ClearBoxes();
    const size_t nCommands = s_gis->State()["tracker_commands"].size();
    pDlg->GetConfirmButton()->click();
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Прием сигнала тревоги уже подтвержден")});
    EXPECT_EQ(s_gis->State()["tracker_commands"].size(), nCommands);
    pDlg->GetCloseButton()->click();
    Db().StopHttpEngine(true);
}

TEST_F(DemoServiceTest, TheReadmesSpareTrackerIsAddedToAGroupAndStartsANewGroup)
{
    // The id and password the README names for trying the commands.
    QFile readme(QStringLiteral(ORVO_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("id (\\d+) and password (\\w+)[^.]*\\(also (\\d+)")).match(text);
    ASSERT_TRUE(m.hasMatch());
    const uint32_t nId = m.captured(1).toUInt(), nOther = m.captured(3).toUInt();
    const QString password = m.captured(2);
    ASSERT_EQ(Db().FindRover(nId), nullptr) << "not in the tree yet";

    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    OnOpen(VehicleStep(nId, password, QStringLiteral("Новая машина")));
    Choose(ItemOf(pFirm), ECommand::AddRover);
    EXPECT_EQ(Boxes(), QStringList{});
    CGpsRoverInfo* pNew = Db().FindRover(nId);
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->m_pParent, pFirm);

    // The other spare one, as the first vehicle of a new group; its password follows the same
    // pattern.
    const QString otherPassword = QString(password).replace(QString::number(nId), QString::number(nOther));
    OnOpen(NameStep(QStringLiteral("Новые")));
    OnOpen(VehicleStep(nOther, otherPassword, QString()));
    Choose({}, ECommand::NewFirm);
    EXPECT_EQ(Boxes(), QStringList{});
    ASSERT_NE(Db().FindRover(nOther), nullptr);
    EXPECT_EQ(static_cast<CGpsFirmInfo*>(Db().FindRover(nOther)->m_pParent)->m_strName, QStringLiteral("Новые"));

    // Both drive: the engine gets their positions.
    Db().StartHttpEngine();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto sent = s_gis->State()["sent_positions"];
            return sent.contains(std::to_string(nId)) && !sent[std::to_string(nId)].empty() &&
                   sent.contains(std::to_string(nOther)) && !sent[std::to_string(nOther)].empty();
        },
        30000));
    Db().StopHttpEngine(true);
}
