// The commands on routes of the running program, on the demo's set "Маршруты" (route 1 through
// the points 1 and 2): a route added with the road from a loopback fake routing server, its
// properties, deleting it after the question; route sets have no delete.

#include "support/TreeCommandsFixture.h"
#include "support/FakeStart.h"

#include "dialogs/RoutePtsPg.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"

#include <QProcess>
#include <QPushButton>
#include <QTableWidget>

class RouteCommandsTest : public TreeCommandsTest
{
protected:
    void SetUp() override
    {
        // The settings read the server's address when the program starts.
        m_routing.setProgram(QStringLiteral("python3"));
        m_routing.setArguments({QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/fake_routing.py")});
        m_routing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_routing.start();
        // Its first line gives the port.
        const int nPort = QJsonDocument::fromJson(WaitForFakeLine(m_routing)).object().value(QStringLiteral("port")).toInt();
        ASSERT_GT(nPort, 0);
        qputenv("ORVO_ROUTING_SERVER", QStringLiteral("127.0.0.1:%1").arg(nPort).toUtf8());
        TreeCommandsTest::SetUp();
    }
    void TearDown() override
    {
        qunsetenv("ORVO_ROUTING_SERVER");
        m_routing.closeWriteChannel();
        if (!m_routing.waitForFinished(10000))
            m_routing.kill();
        TreeCommandsTest::TearDown();
    }
    CGpsRouteSet* DemoSet() { return Db().GetRouteSets().front().get(); }
    // Clicks a control point of the page's tree and adds it to the list.
    static void AddPoint(CRoutePtsPg& page, int32_t nCtrlId)
    {
        QTreeWidgetItem* p = page.FindTreeItem(nCtrlId);
        ASSERT_NE(p, nullptr) << nCtrlId;
        auto* pTree = Child<QTreeWidget>(&page, "tree");
        pTree->scrollToItem(p);
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, pTree->visualItemRect(p).center());
        page.OnAdd();
    }
    QProcess m_routing;
};

TEST_F(RouteCommandsTest, ARouteIsAddedWithTheRoadEditedAndDeletedAfterTheQuestion)
{
    StartEngine();
    const int nMax = Db().GetMaxRouteId();
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        auto* pPage = dynamic_cast<CRoutePtsPg*>(Sheet(pDlg)->GetPage(0));
        ASSERT_NE(pPage, nullptr);
        AddPoint(*pPage, 2);
        AddPoint(*pPage, 3);
        ASSERT_EQ(pPage->GetListIds(), (std::vector<int32_t>{2, 3}));
        pPage->OnBuild();
        SetText(pPage, "name", QStringLiteral("Склад - АЗС"));
        Ok(pDlg);
    });
    Choose(ItemOf(DemoSet()), ECommand::AddRoute);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(caption, QStringLiteral("Новый маршрут"));
    CGpsRoute* pRoute = Db().FindRoute(nMax + 1);
    ASSERT_NE(pRoute, nullptr);
    EXPECT_EQ(pRoute->m_pParent, DemoSet());
    EXPECT_EQ(pRoute->m_aControlIds, (std::vector<int32_t>{2, 3}));
    // The fake's road: its default two coordinates.
    ASSERT_EQ(pRoute->GetPoints().size(), 2u);
    EXPECT_FLOAT_EQ(pRoute->GetPoints()[0].x, 37.5f);
    EXPECT_FLOAT_EQ(pRoute->GetPoints()[1].y, 55.8f);
    EXPECT_NE(pRoute->GetVisObject(), nullptr);
    EXPECT_EQ(ItemOf(pRoute).GetParent(), ItemOf(DemoSet()));
    EXPECT_EQ(ItemOf(pRoute).GetText(), pRoute->GetName());
    EXPECT_TRUE(m_markers.contains(2));
    ASSERT_NE(Reopen()->FindRoute(nMax + 1), nullptr);

    // Properties: the page's name taken on OK.
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        auto* pPage = dynamic_cast<CRoutePtsPg*>(Sheet(pDlg)->GetPage(0));
        ASSERT_NE(pPage, nullptr);
        SetText(pPage, "name", QStringLiteral("Обратно"));
        Ok(pDlg);
    });
    Choose(ItemOf(pRoute), ECommand::RouteProperties);
    EXPECT_EQ(caption, QStringLiteral("Маршрут"));
    pRoute = Db().FindRoute(nMax + 1);
    ASSERT_NE(pRoute, nullptr);
    EXPECT_EQ(pRoute->m_strName, QStringLiteral("Обратно"));
    EXPECT_EQ(ItemOf(pRoute).GetText(), pRoute->GetName());
    EXPECT_EQ(Reopen()->FindRoute(nMax + 1)->m_strName, QStringLiteral("Обратно"));

    // Delete: No keeps it, Yes deletes it.
    m_pScript->ClearBoxes();
    m_pScript->SetAnswer(IDNO);
    Choose(ItemOf(pRoute), ECommand::DeleteRoute);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Удалить маршрут '%1'?").arg(pRoute->GetName())});
    ASSERT_NE(Db().FindRoute(nMax + 1), nullptr);
    m_pScript->SetAnswer(IDYES);
    Choose(ItemOf(pRoute), ECommand::DeleteRoute);
    EXPECT_EQ(Db().FindRoute(nMax + 1), nullptr);
    EXPECT_EQ(Reopen()->FindRoute(nMax + 1), nullptr);

    // Route sets have no delete.
    Panel().View().m_curItem = ItemOf(DemoSet());
    std::unique_ptr<QMenu> pMenu(Panel().Commands().CreatePopup(POPUP_ROUTESET, true));
    QAction* pDelete = FindAction(pMenu.get(), ECommand::DeleteRouteSet);
    ASSERT_NE(pDelete, nullptr);
    EXPECT_FALSE(pDelete->isEnabled());
}
