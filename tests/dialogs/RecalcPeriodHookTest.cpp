// The application's question for the recalculation period, as main sets it: a start on an area
// whose georeference is older than version 3 asks once and recalculates, and an update that
// brings a prepared georeference asks and installs it. The question is answered through the
// dialogs' test hook.

#include "support/ShellAreaFixture.h"

#include "dialogs/DialogHooks.h"
#include "dialogs/GroupPages.h"
#include "service/UpdateCheck.h"
#include "shell/OrvoApp.h"
#include "support/G2nWriter.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <cstring>

namespace {

class RecalcPeriodHookTest : public ShellAreaTest
{
protected:
    // The base fixture is set up first, then hooks are installed that stand in for the user:
    // message boxes are recorded and answered with OK, and the period question gets 30 days.
    void SetUp() override
    {
        ShellAreaTest::SetUp();
        CDialogTestHooks hooks;
        hooks.fnMessageBox = [this](const CMessageBoxRequest& r) {
            m_boxes << r.text;
            return IDOK;
        };
        hooks.fnDialogOpened = [this](QDialog* pDlg) {
            auto* p = qobject_cast<CRecalcPeriodDlg*>(pDlg);
            if (!p)
            {
                ADD_FAILURE() << "unexpected dialog " << pDlg->windowTitle().toStdString();
                // An unexpected dialog is closed after the failure is recorded; left open, it
                // would block the test in its modal loop.
                pDlg->done(IDCANCEL);
                return;
            }
            ++m_nAsked;
            // The question cannot be declined, so its Cancel button must be disabled.
            EXPECT_FALSE(p->findChild<QPushButton*>(QStringLiteral("btnCancel"))->isEnabled());
            p->findChild<QComboBox*>(QStringLiteral("period"))->setCurrentIndex(9);  // "30 дней"
            p->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
            m_nDays = p->GetDays();
        };
        SetDialogTestHooks(hooks);
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they are removed before it goes away.
        SetDialogTestHooks({});
        ShellAreaTest::TearDown();
    }

    // Builds a small georeference of three points and one triangle. The points are filled in first
    // because the triangle is made from the file and the point numbers 1, 2 and 3.
    static QByteArray G2n(uint32_t nVersion, int32_t nTime)
    {
        G2nFile g2n;
        g2n.version = nVersion;
        g2n.time = nTime;
        g2n.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 1 << 20, 0}, {3, 37.0f, 56.0f, 0, 1 << 20}};
        g2n.triangles = {G2nMakeTriangle(g2n, 1, 2, 3)};
        return WriteG2n(g2n);
    }
    // Reads the four version bytes at offset 12. Data shorter than 16 bytes gives 0, so a missing
    // or cut file fails the check for version 3 or later.
    static uint32_t VersionOf(const QByteArray& g2n)
    {
        uint32_t n = 0;
        if (g2n.size() >= 16)
            memcpy(&n, g2n.constData() + 12, 4);
        return n;
    }

    int m_nAsked = 0;
    // Stays -1 until a period question has been answered.
    int m_nDays = -1;
};

}  // namespace

TEST_F(RecalcPeriodHookTest, StartOnAnOldGeoreferenceAsksOnceAndRecalculates)
{
    WriteArea(QStringLiteral("area1"));
    // The version 2 file is in place before the area is opened, since the age is judged during
    // opening.
    WriteFileBytes(Path(QStringLiteral("area1.g2n")), G2n(2, 1100000000));
    COrvoApp app;
    app.SetStartDir(Dir());
    // Installed before OpenWorkspace, which is where the question comes up.
    InstallRecalcPeriodHook(app);
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    EXPECT_EQ(m_nAsked, 1);
    EXPECT_EQ(m_nDays, 30);
    // Recalculated and saved in the present format.
    EXPECT_GE(VersionOf(ReadFileBytes(Path(QStringLiteral("area1.g2n")))), 3u);
    app.ExitInstance();

    // The next start finds nothing to recalculate.
    COrvoApp again;
    again.SetStartDir(Dir());
    InstallRecalcPeriodHook(again);
    ASSERT_TRUE(again.OpenWorkspace(QStringLiteral("area1")));
    // The counter runs on from the first start, so a value still at 1 means that the second start
    // did not ask.
    EXPECT_EQ(m_nAsked, 1);
    again.ExitInstance();
}

TEST_F(RecalcPeriodHookTest, PreparedGeoreferenceIsInstalledAfterTheQuestion)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    app.SetStartDir(Dir());
    app.SetStartUpdaterHook([](const QString&, const QStringList&, const QString&) { return true; });
    InstallRecalcPeriodHook(app);
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    EXPECT_EQ(m_nAsked, 0);

    const QByteArray fresh = G2n(4, 1300000000);
    ASSERT_TRUE(QDir(Dir()).mkpath(QStringLiteral("NewVer")));
    // The prepared file has the same name as the area's own but lies in the NewVer folder.
    WriteFileBytes(Path(QStringLiteral("NewVer/area1.g2n")), fresh);
    std::array<CUpdateComponent, 3> rows = MakeUpdateComponents(0);
    rows[UPDATE_GEOMAPPING].m_bPrepared = true;
    app.OnNewVersion(rows);
    EXPECT_EQ(m_nAsked, 1);
    // Equal byte for byte: the prepared file itself was installed, not the result of a
    // recalculation.
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("area1.g2n"))), fresh);
    app.ExitInstance();
}

TEST_F(RecalcPeriodHookTest, WithoutTheHookNothingAsksAndThePreparedFileWaits)
{
    WriteArea(QStringLiteral("area1"));
    // Taken before the application starts, to compare with the file after the update notice.
    const QByteArray old = ReadFileBytes(Path(QStringLiteral("area1.g2n")));
    COrvoApp app;
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    ASSERT_TRUE(QDir(Dir()).mkpath(QStringLiteral("NewVer")));
    WriteFileBytes(Path(QStringLiteral("NewVer/area1.g2n")), G2n(4, 1300000000));
    std::array<CUpdateComponent, 3> rows = MakeUpdateComponents(0);
    rows[UPDATE_GEOMAPPING].m_bPrepared = true;
    app.OnNewVersion(rows);
    EXPECT_EQ(m_nAsked, 0);
    // With no one to answer the question, the area's file must stay as it was, although the row is
    // marked as prepared.
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("area1.g2n"))), old);
    app.ExitInstance();
}
