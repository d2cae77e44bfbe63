// The map's last view over starts and exits of the program: each start shows the view stored
// at the last exit, and each exit stores what it shows, so a view nobody moves is stored as it
// was read, from one start to the next, instead of moving by a map unit (or the settling of the
// window) every time.

#include "SettingsAppFixture.h"

#include "shell/MapController.h"
#include "shell/OrvoView.h"

#include <QTest>

class LastViewTest : public SettingsAppTest
{
protected:
    // The program's map view once it shows its first view.
    ::testing::AssertionResult WaitForTheMap()
    {
        COrvoView* pView = m_app->GetMapView();
        if (!pView)
            return ::testing::AssertionFailure() << "no map view";
        if (!WaitFor([pView] { return pView->IsShown(); }))
            return ::testing::AssertionFailure() << "the map view never showed";
        return ::testing::AssertionSuccess();
    }
    // The program closed as its exit closes it.
    void Stop()
    {
        delete m_app->GetMainWnd();
        m_app->ExitInstance();
        SetApp(nullptr);
    }
    // The program started again on the same workspace.
    void Start()
    {
        m_app = std::make_unique<COrvoApp>();
        InstallProgram(*m_app);
        ASSERT_TRUE(m_app->InitInstance({QStringLiteral("/DoMon"), QStringLiteral("0")}))
            << m_steps.m_boxes.join(u'\n').toStdString();
    }
    QString StoredView()
    {
        return QSettings(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat)
            .value(QStringLiteral("Orvo/LastView"))
            .toString();
    }
};

TEST_F(LastViewTest, AViewStoredAndShownAgainStaysTheSame)
{
    // The view read at a start (the whole demo city, more than it, a district, a few streets), and
    // whether the dispatcher then shows another part of the map before the first exit.
    const struct
    {
        QString strRead;
        QString strStored;  // at every exit
        bool bMoved;
    } cases[] = {
        {QStringLiteral("0,0,80000,80000"), QStringLiteral("0,0,80000,80000"), false},
        {QStringLiteral("-131512,19230,263084,172600"), QStringLiteral("-131512,19230,263084,172600"), false},
        {QStringLiteral("20000,30000,30000,20000"), QStringLiteral("20000,30000,30000,20000"), false},
        {QStringLiteral("41234,52345,7777,5555"), QStringLiteral("41234,52345,7777,5555"), false},
        {QStringLiteral("0,0,80000,80000"), QString(), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strRead.toStdString());
        ASSERT_TRUE(WaitForTheMap());
        Stop();
        QSettings(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("Orvo/LastView"), c.strRead);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitForTheMap());
        QString strFirst = c.strStored;
        if (c.bMoved)
        {
            CMapController& ctl = m_app->GetMapView()->GetController();
            const CMapRect v = ctl.ShowRect(CMapRect{23457, 31111, 12345, 9876});
            strFirst = QStringLiteral("%1,%2,%3,%4").arg(v.x).arg(v.y).arg(v.width).arg(v.height);
        }
        // Each exit stores the view this start showed; each start shows what the last exit stored.
        QStringList stored;
        for (int i = 0; i < 4; ++i)
        {
            if (i > 0)
            {
                ASSERT_TRUE(WaitForTheMap());
            }
            Stop();
            ASSERT_NO_FATAL_FAILURE(Start());
            stored << StoredView();
        }
        for (int i = 0; i < stored.size(); ++i)
            EXPECT_EQ(stored[i], strFirst) << "after " << i + 1 << " exits: " << stored.join(u' ').toStdString();
    }
}
