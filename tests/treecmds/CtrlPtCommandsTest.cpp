// The commands on control points, areas and their sets of the running program, on the demo's
// set "Объекты" (points 1 to 3, areas 4 and 5; the route uses 1 and 2, the zone alarm 4):
// adding, properties with the alarm database sent only when an alarm uses the control,
// deleting, sorting, renaming, and the map repainted after an area sheet.

#include "support/TreeCommandsFixture.h"

#include "core/GeoMapping.h"
#include "dialogs/CtrlAreaEditor.h"
#include "commands/CtrlPtCommands.h"
#include "dialogs/CtrlPtEditor.h"
#include "map/VectorMap.h"
#include "overlays/GpsMapOverlays.h"
#include "overlays/VisGpsControls.h"
#include "shell/OrvoView.h"
#include "shell/WebMapView.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"

#include <QCheckBox>
#include <QLabel>

using json = nlohmann::json;

// Runs tree commands in the live program and checks what each one leaves behind. A typical test
// first hands OnOpen a step that fills in the coming dialog, then picks the command with Choose,
// and afterwards compares the database in memory, the tree item, the map objects and the message
// boxes. Reopen then reads the saved file into a second database, which shows whether the change
// was stored. Map repaints and service requests pile up during a test, so a check on them needs a
// cleared list or an earlier count. The polygon test at the end of the fixture's tests needs no
// running program, and the last one swaps the marker hook for a real web view.
class CtrlPtCommandsTest : public TreeCommandsTest
{
protected:
    void SetUp() override
    {
        TreeCommandsTest::SetUp();
        // Takes over the panel's repaint hook, so a repaint is recorded here with its erase flag.
        Panel().m_hooks.fnMapChanged = [this](bool bErase) { m_mapChanges << bErase; };
    }
    CGpsCtrlPtSet* DemoSet() { return Db().GetCtrlPtSets().front().get(); }
    // Looks the control up by id on each call, so a test gets null once the control is deleted and
    // the present object after an edit.
    CGpsAbstractControl* Control(int nId) { return Db().FindControl(uint32_t(nId)); }
    QByteArray DbFile() { return ReadFileBytes(Db().GetDataDir() + QStringLiteral("/Firms.gps")); }
    // Counts the requests with command 8 among those the fake service has received. Nothing is
    // reset here, so a test takes the count before its command and looks at the difference.
    // Entries without a summary are skipped, and a summary without a command reads as 0.
    int AlarmUploads()
    {
        int n = 0;
        for (const auto& e : s_gis->Received())
            if (e.contains("summary") && e["summary"].value("command", 0) == 8)
                ++n;
        return n;
    }
    // Compares addresses and never looks inside pObject, so it can also be asked about an object
    // that has already been deleted, as the deletion test does.
    bool OnTheMap(const IControlVisObject* pObject)
    {
        for (const auto& p : m_app->GetMapOverlays()->GetMap().m_controls)
            if (dynamic_cast<const IControlVisObject*>(p.get()) == pObject)
                return true;
        return false;
    }
    // A new empty set made through the general popup.
    CGpsCtrlPtSet* NewSet(const QString& name)
    {
        // The step goes in before the command because the dialog opens, and is answered, while
        // Choose runs.
        OnOpen(NameStep(name));
        Choose({}, ECommand::NewCtrlPtSet);
        // Relies on a new set being appended to the list. The database keeps ownership, so the
        // pointer is good only until the set is deleted.
        return Db().GetCtrlPtSets().back().get();
    }
    // One entry for each repaint request, in order; the value is the erase flag.
    QList<bool> m_mapChanges;
};

TEST_F(CtrlPtCommandsTest, APointAndAnAreaAreAddedWithNewIdsColoursBoundsAndItems)
{
    CGpsCtrlPtSet* pSet = DemoSet();
    // Read before the command, because afterwards the last child would be the new point itself.
    const COLORREF crLast = pSet->m_aChildren.back()->m_crColor;
    const QPoint ptMap = static_cast<CGpsCtrlPt*>(Control(3))->m_ptMap + QPoint(500, -700);
    int nShownId = 0;
    COLORREF crShown = 1;
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        auto* pPage = dynamic_cast<CCtrlPtPg*>(Sheet(pDlg)->GetPage(0));
        // An ASSERT inside the step returns from the lambda alone, so the test goes on and the
        // checks after Choose still run.
        ASSERT_NE(pPage, nullptr);
        nShownId = pPage->GetValues().nCtrlId;
        crShown = pPage->GetValues().crColour;
        // Where a pick on the map would put it.
        CCtrlPtPg::Values values = pPage->GetValues();
        values.ptMap = ptMap;
        // The page holds the map position and the geographic one separately. Both are set here,
        // through the database's own mapping, so that they describe the same place.
        const CF2DPointF geo = Db().GetGeoMapping()->MapToGeo(ptMap.x(), ptMap.y());
        values.fLon = geo.x;
        values.fLat = geo.y;
        pPage->SetValues(values);
        // Automatic naming is switched off before the name is typed, since the check below expects
        // exactly the typed text.
        Child<QCheckBox>(pPage, "chkAutoName")->setChecked(false);
        SetText(pPage, "edtName", QStringLiteral("Мойка"));
        SetText(pPage, "edtRadius", QStringLiteral("250"));
        Ok(pDlg);
    });
    Choose(ItemOf(pSet), ECommand::AddCtrlPt);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(caption, QStringLiteral("Новая контрольная точка"));
    // The demo uses ids 1 to 5, so the sheet already offers 6 before anything is stored.
    EXPECT_EQ(nShownId, 6);
    EXPECT_EQ(crShown, crLast);
    auto* pPoint = dynamic_cast<CGpsCtrlPt*>(Control(6));
    ASSERT_NE(pPoint, nullptr);
    EXPECT_EQ(pPoint->m_pParent, pSet);
    EXPECT_EQ(pPoint->m_strName, QStringLiteral("Мойка"));
    EXPECT_EQ(pPoint->m_crColor, crLast);
    EXPECT_EQ(pPoint->m_ptMap, ptMap);
    EXPECT_FLOAT_EQ(pPoint->m_fRadius, 250.0f);
    EXPECT_GT(pPoint->m_nMapRadius, 0);
    EXPECT_EQ(pPoint->m_nCheck, 1);
    EXPECT_TRUE(OnTheMap(pPoint->GetVisObject()));
    const CTreeCursor pointItem = ItemOf(pPoint);
    ASSERT_TRUE(pointItem);
    EXPECT_EQ(pointItem.GetParent(), ItemOf(pSet));
    EXPECT_EQ(pointItem.GetText(), QStringLiteral("Мойка"));
    // Its box at once, ticked as the point is shown.
    EXPECT_EQ(pointItem.GetStateImage(), 2);
    // 2 is the marker type that the web view in the last test also waits for.
    EXPECT_TRUE(m_markers.contains(2));

    // An area in a new, empty set: the next id over all sets, black.
    CGpsCtrlPtSet* pEmpty = NewSet(QStringLiteral("Зоны"));
    // Guards against a failed creation, where the last set in the list would still be the demo's.
    ASSERT_NE(pEmpty, pSet);
    const QVector<QPoint> vertices = {{1000, 2000}, {9000, 2500}, {4000, 12000}};
    OnOpen([&](QDialog* pDlg) {
        auto* pPage = dynamic_cast<CCtrlAreaPg*>(Sheet(pDlg)->GetPage(0));
        ASSERT_NE(pPage, nullptr);
        nShownId = pPage->GetValues().nCtrlId;
        crShown = pPage->GetValues().crColour;
        CCtrlAreaPg::Values values = pPage->GetValues();
        values.vertices = vertices;
        pPage->SetValues(values);
        SetText(pPage, "edtName", QStringLiteral("Треугольник"));
        Ok(pDlg);
    });
    // Adding the point and the set may have asked for repaints; with the list cleared, the check
    // at the end speaks for the area sheet alone.
    m_mapChanges.clear();
    Choose(ItemOf(pEmpty), ECommand::AddCtrlArea);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    // Follows the 6 just given to the point in the other set; numbering per set would not give 7
    // in an empty one.
    EXPECT_EQ(nShownId, 7);
    EXPECT_EQ(crShown, COLORREF(0));
    auto* pArea = dynamic_cast<CGpsCtrlArea*>(Control(7));
    ASSERT_NE(pArea, nullptr);
    EXPECT_EQ(pArea->m_pParent, pEmpty);
    EXPECT_EQ(pArea->m_crColor, COLORREF(0));
    EXPECT_EQ(pArea->m_aMapVertices, std::vector<QPoint>(vertices.begin(), vertices.end()));
    const CMapRect rc = pArea->m_rcMapBounds;
    // x runs from 1000 to 9000 and y from 2000 to 12000, so the box starts at 1000, 2000 and
    // measures 8000 by 10000.
    EXPECT_EQ((std::vector<int>{rc.x, rc.y, rc.width, rc.height}), (std::vector<int>{1000, 2000, 8000, 10000}));
    ASSERT_EQ(pArea->m_aVertices.size(), 3u);
    const CGeoMapping* pGeo = Db().GetGeoMapping();
    // Starting values far outside any longitude or latitude, so the first vertex replaces all
    // four.
    float lon0 = 1e9f, lon1 = -1e9f, lat0 = 1e9f, lat1 = -1e9f;
    for (size_t i = 0; i < 3; ++i)
    {
        const CF2DPointF g = pGeo->MapToGeo(vertices[int(i)].x(), vertices[int(i)].y());
        // Exact equality is intended: the same mapping is applied to the same whole-number vertex.
        // The widths below come from a subtraction and are compared with a float tolerance.
        EXPECT_EQ(pArea->m_aVertices[i].x, g.x);
        EXPECT_EQ(pArea->m_aVertices[i].y, g.y);
        lon0 = std::min(lon0, g.x), lon1 = std::max(lon1, g.x), lat0 = std::min(lat0, g.y), lat1 = std::max(lat1, g.y);
    }
    EXPECT_FLOAT_EQ(pArea->m_rcBounds.x, lon0);
    EXPECT_FLOAT_EQ(pArea->m_rcBounds.y, lat0);
    EXPECT_FLOAT_EQ(pArea->m_rcBounds.width, lon1 - lon0);
    EXPECT_FLOAT_EQ(pArea->m_rcBounds.height, lat1 - lat0);
    EXPECT_TRUE(OnTheMap(pArea->GetVisObject()));
    EXPECT_EQ(ItemOf(pArea).GetParent(), ItemOf(pEmpty));
    EXPECT_EQ(ItemOf(pArea).GetStateImage(), 2);
    // The set's own box is ticked too, as its single control is shown.
    EXPECT_EQ(ItemOf(pEmpty).GetStateImage(), 2);
    EXPECT_TRUE(m_mapChanges.contains(true)) << "the map is drawn again after the area sheet";

    // Both are in the file the next start reads.
    std::unique_ptr<CGpsDb> pRead = Reopen();
    ASSERT_NE(pRead->FindControl(6), nullptr);
    ASSERT_NE(pRead->FindControl(7), nullptr);
    EXPECT_EQ(pRead->FindControl(7)->m_strName, QStringLiteral("Треугольник"));
}

TEST_F(CtrlPtCommandsTest, ACancelledAreaSheetRepaintsTheMapAndAddsNothing)
{
    const size_t nBefore = DemoSet()->m_aChildren.size();
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Choose(ItemOf(DemoSet()), ECommand::AddCtrlArea);
    EXPECT_EQ(DemoSet()->m_aChildren.size(), nBefore);
    // Compares the whole list: exactly one repaint, with erase, even though the sheet was
    // cancelled.
    EXPECT_EQ(m_mapChanges, QList<bool>{true});
}

TEST_F(CtrlPtCommandsTest, PropertiesMoveTheMapObjectAndSendTheAlarmsOnlyWhenAnAlarmUsesTheControl)
{
    // The point no alarm uses: moved, nothing sent.
    auto* pPoint = static_cast<CGpsCtrlPt*>(Control(3));
    const QPoint ptNew = pPoint->m_ptMap + QPoint(1500, 1500);
    OnOpen([&](QDialog* pDlg) {
        EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Контрольная точка"));
        auto* pPage = dynamic_cast<CCtrlPtPg*>(Sheet(pDlg)->GetPage(0));
        ASSERT_NE(pPage, nullptr);
        EXPECT_EQ(Child<QLineEdit>(pPage, "edtName")->text(), QStringLiteral("АЗС"));
        CCtrlPtPg::Values values = pPage->GetValues();
        values.ptMap = ptNew;
        pPage->SetValues(values);
        SetText(pPage, "edtName", QStringLiteral("АЗС 2"));
        Ok(pDlg);
    });
    // The baseline for both halves of the test: unchanged after the point, one higher after the
    // area.
    const int nUploads = AlarmUploads();
    Choose(ItemOf(pPoint), ECommand::CtrlPtProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    // Looked up again, so the checks hold even if the edit put a new object in place of the old
    // one.
    pPoint = static_cast<CGpsCtrlPt*>(Control(3));
    EXPECT_EQ(pPoint->m_ptMap, ptNew);
    EXPECT_EQ(pPoint->m_nID, 3);
    auto* pVis = dynamic_cast<CVisGpsCtrlPt*>(pPoint->GetVisObject());
    ASSERT_NE(pVis, nullptr);
    EXPECT_EQ(pVis->GetCentre(), ptNew);
    EXPECT_TRUE(OnTheMap(pVis));
    EXPECT_EQ(ItemOf(pPoint).GetText(), QStringLiteral("АЗС 2"));
    EXPECT_EQ(AlarmUploads(), nUploads);
    EXPECT_TRUE(m_markers.contains(2));

    // The area of the zone alarm: sent once; a refusal adds the message after the call's own.
    auto* pArea = static_cast<CGpsCtrlArea*>(Control(4));
    // Builds a dialog step for a given name. The inner lambda captures by value because the name
    // passed in is a temporary, gone by the time the dialog opens and the step runs.
    auto rename = [&](const QString& name) {
        return [=](QDialog* pDlg) {
            EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Контрольная область"));
            auto* pPage = dynamic_cast<CCtrlAreaPg*>(Sheet(pDlg)->GetPage(0));
            ASSERT_NE(pPage, nullptr);
            EXPECT_GE(pPage->GetValues().vertices.size(), 3);
            SetText(pPage, "edtName", name);
            Ok(pDlg);
        };
    };
    OnOpen(rename(QStringLiteral("Центр")));
    Choose(ItemOf(pArea), ECommand::CtrlPtProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(AlarmUploads(), nUploads + 1);
    EXPECT_EQ(Control(4)->m_strName, QStringLiteral("Центр"));

    // Makes the fake refuse command 8, the one AlarmUploads counts, with a message of its own.
    s_gis->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", 8}, {"message", "Нельзя"}});
    OnOpen(rename(QStringLiteral("Центр 2")));
    Choose(ItemOf(Control(4)), ECommand::CtrlPtProperties);
    ASSERT_FALSE(Boxes().isEmpty());
    EXPECT_EQ(Boxes().back(), QStringLiteral("Не удалось сохранить уведомление на сервере."));
    // The local change stays, saved.
    EXPECT_EQ(Reopen()->FindControl(4)->m_strName, QStringLiteral("Центр 2"));
}

TEST_F(CtrlPtCommandsTest, DeletingAskedOrRefusedWithTheReasonAndSetsOnlyWhenEmpty)
{
    // Used by the alarm and by the route: the database's reason, nothing asked.
    for (int nId : {4, 1})
    {
        // Cleared on each round, because the whole list of boxes is compared with the single
        // reason.
        m_pScript->ClearBoxes();
        QString reason;
        // The expected text comes from the database's own check, so the command must show that
        // reason word for word.
        ASSERT_FALSE(Db().CanDeleteControl(Control(nId), reason));
        Choose(ItemOf(Control(nId)), ECommand::DeleteCtrlPt);
        EXPECT_EQ(Boxes(), QStringList{reason}) << nId;
        EXPECT_NE(Control(nId), nullptr);
    }
    // Asked; No keeps it, Yes deletes it with its item and map object.
    m_pScript->ClearBoxes();
    m_pScript->SetAnswer(IDNO);
    Choose(ItemOf(Control(3)), ECommand::DeleteCtrlPt);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Удалить контрольную точку 'АЗС'?")});
    ASSERT_NE(Control(3), nullptr);
    // Kept as an address to compare after the deletion; it must not be dereferenced from then on.
    const IControlVisObject* pVis = Control(3)->GetVisObject();
    m_pScript->SetAnswer(IDYES);
    Choose(ItemOf(Control(3)), ECommand::DeleteCtrlPt);
    EXPECT_EQ(Control(3), nullptr);
    EXPECT_FALSE(OnTheMap(pVis));
    EXPECT_EQ(ChildTexts(ItemOf(DemoSet())).count(QStringLiteral("АЗС")), 0);
    EXPECT_EQ(Reopen()->FindControl(3), nullptr);
    EXPECT_TRUE(m_mapChanges.contains(true));

    // A set with controls stays; an empty one goes without a question.
    m_pScript->ClearBoxes();
    const size_t nSets = Db().GetCtrlPtSets().size();
    Choose(ItemOf(DemoSet()), ECommand::DeleteCtrlPtSet);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Прежде чем удалять группу, удалите из нее все контрольные точки и области.")});
    EXPECT_EQ(Db().GetCtrlPtSets().size(), nSets);
    CGpsCtrlPtSet* pEmpty = NewSet(QStringLiteral("Пустая"));
    // Confirms that the set really was added, as otherwise a count back at nSets would prove
    // nothing about the deletion.
    ASSERT_EQ(Db().GetCtrlPtSets().size(), nSets + 1);
    m_pScript->ClearBoxes();
    Choose(ItemOf(pEmpty), ECommand::DeleteCtrlPtSet);
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_EQ(Db().GetCtrlPtSets().size(), nSets);
    EXPECT_FALSE(RootTexts().contains(QStringLiteral("Пустая")));
    EXPECT_EQ(Reopen()->GetCtrlPtSets().size(), nSets);
}

TEST_F(CtrlPtCommandsTest, SortingOrdersByCodeWithoutSavingRenamingSaves)
{
    CGpsCtrlPtSet* pSet = DemoSet();
    // b, B, a by code: B, a, b (the demo's Cyrillic names come after the Latin ones).
    pSet->m_aChildren[0]->m_strName = QStringLiteral("b");
    pSet->m_aChildren[1]->m_strName = QStringLiteral("B");
    pSet->m_aChildren[2]->m_strName = QStringLiteral("a");
    // Taken after the names were changed in memory only. The file still has the old ones, so any
    // save during the sort would show up as a difference.
    const QByteArray saved = DbFile();
    Choose(ItemOf(pSet), ECommand::SortCtrlPts);
    QStringList names;
    for (const auto& p : pSet->m_aChildren)
        names << p->m_strName;
    ASSERT_GE(names.size(), 3);
    // By character code B is 66, a is 97 and b is 98; an order that ignored case would put a
    // first.
    EXPECT_EQ(names.mid(0, 3), (QStringList{"B", "a", "b"}));
    EXPECT_EQ(ChildTexts(ItemOf(pSet)).mid(0, 3), (QStringList{"B", "a", "b"}));
    EXPECT_EQ(DbFile(), saved) << "sorting does not save";

    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        EXPECT_EQ(Child<QLineEdit>(pDlg, "name")->text(), QStringLiteral("Объекты"));
        SetText(Sheet(pDlg)->GetPage(0), "name", QStringLiteral("Точки"));
        Ok(pDlg);
    });
    Choose(ItemOf(pSet), ECommand::CtrlPtSetProperties);
    EXPECT_EQ(caption, QStringLiteral("Группа контрольных точек"));
    EXPECT_EQ(pSet->m_strName, QStringLiteral("Точки"));
    EXPECT_EQ(ItemOf(pSet).GetText(), QStringLiteral("Точки"));
    EXPECT_EQ(Reopen()->GetCtrlPtSets().front()->m_strName, QStringLiteral("Точки"));
}

TEST(CtrlAreaPolygonTest, BoundsStartFromTheFirstVertexAndAreZeroWithoutVertices)
{
    CGpsCtrlArea area;
    // Extreme coordinates: running extremes from sentinels would overflow the width.
    SetCtrlAreaPolygon(area, {{-2147483647, 5}, {2147483647, -5}, {0, 0}}, nullptr);
    EXPECT_EQ(area.m_rcMapBounds.x, -2147483647);
    EXPECT_EQ(area.m_rcMapBounds.y, -5);
    // The true width is 2147483647 - (-2147483647) = 4294967294, which does not fit an int, so the
    // largest int is expected. The height is 5 - (-5) = 10.
    EXPECT_EQ(area.m_rcMapBounds.width, 2147483647);
    EXPECT_EQ(area.m_rcMapBounds.height, 10);
    // Uses the same area again, so the vertices and bounds of the first call have to be wiped, not
    // just left alone.
    SetCtrlAreaPolygon(area, {}, nullptr);
    EXPECT_TRUE(area.m_aVertices.empty());
    const CMapRect rc = area.m_rcMapBounds;
    EXPECT_EQ((std::vector<int>{rc.x, rc.y, rc.width, rc.height}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(area.m_rcBounds.width, 0.0f);
}

namespace {

// A web tab that counts the redraws of its markers.
class CProbeWebView : public QWidget, public IWebMapView
{
public:
    bool OnUpdateMarkers(int nType) override
    {
        types << nType;
        return true;
    }
    void ShowArea(const CF2DRectF&) override {}
    // Answers at once with an empty rectangle, so a caller waiting for the callback is not left
    // hanging.
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override { fnDone({}); }
    void OnActivateView(bool, QWidget*) override {}
    QList<int> types;
};

}  // namespace

TEST_F(CtrlPtCommandsTest, AChangedControlRedrawsTheWebMaps)
{
    // The program's own path to the web tabs, not the test's hook.
    Panel().m_hooks.fnUpdateMarkers = nullptr;
    CProbeWebView probe;
    m_app->GetWebTabs().SetOsmView(&probe);
    // The sheet is confirmed without any change; OK alone is expected to trigger the redraw.
    OnOpen([](QDialog* pDlg) { Ok(pDlg); });
    Choose(ItemOf(Control(3)), ECommand::CtrlPtProperties);
    // Waits up to ten seconds with the event loop running, so a redraw that arrives after the
    // command has returned is still caught.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.types.contains(2); }, 10000));
    // The probe lives on this test's stack, so the tabs must let go of it before it is destroyed.
    m_app->GetWebTabs().SetOsmView(nullptr);
}
