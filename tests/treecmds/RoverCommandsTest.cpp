// The commands on vehicles and trackers of the running program: adding, properties, removing,
// finding, the Google map page; and a node that goes while a command's dialog is open.

#include "support/TreeCommandsFixture.h"
#include "core/IniFile.h"

#include "dialogs/GooglePage.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "map/MapOverlayObjects.h"
#include "map/VectorMap.h"
#include "overlays/GpsMapOverlays.h"
#include "overlays/OverlayMapView.h"

#include <QCheckBox>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QRadioButton>

#include <cmath>

// Drives the tree's commands on vehicles and trackers through real dialogs and checks the outcome
// in the database in memory, the tree, the map and the stored file. A test first queues what is to
// happen in the dialog with OnOpen, or sets the answer to a question, and then calls Choose, which
// returns once the command is over. Lambdas therefore write to locals that are checked after
// Choose. Expected message boxes collect in Boxes() until ClearBoxes, and Reopen reads the
// database anew to show what was really stored. Commands can delete nodes and rebuild items, so
// ids are kept and nodes looked up again.
class RoverCommandsTest : public TreeCommandsTest
{
protected:
    // Looked up anew on each call: once the first vehicle is removed, the next call gives the one
    // that moved up. The first group must hold at least one vehicle.
    CGpsRoverInfo* FirstRover() { return Db().GetFirms().front()->m_aRovers.front().get(); }
    CGpsRoverInfo* FirstPhone() { return Db().GetPhoneSets().front()->m_aRovers.front().get(); }
    // Compares addresses and never reads through pObject, so a pointer kept from before a removal
    // may still be asked about.
    bool OnTheMap(const IRoverVisObject* pObject)
    {
        // The map's list can hold objects of other types; the cast gives null for those.
        for (const auto& p : m_app->GetMapOverlays()->GetMap().m_rovers)
            if (dynamic_cast<const IRoverVisObject*>(p.get()) == pObject)
                return true;
        return false;
    }
    // A query of the last days on the vehicle, ticked in the tree (its history loaded, its
    // segments shown).
    CTreeCursor TickedQuery(CGpsRoverInfo* pRover)
    {
        // The condition is handed to the vehicle's list below; the test keeps the bare pointer
        // just to find its tree item.
        auto* pQuery = new CGpsCondition;
        pQuery->bRelative = 1;
        // Relative bounds in seconds back from now: 3 * 86400 = 259200 is three days ago, and 0 is
        // the present moment.
        pQuery->nFromBack = 3 * 86400;
        pQuery->nToBack = 0;
        // Comes after the three fields above, since the interval is worked out from them.
        pQuery->UpdateInterval();
        // Starts unticked, so that the click at the end turns the query on rather than off.
        pQuery->m_nCheck = 0;
        pRover->m_aConditions.emplace_back(pQuery);
        pQuery->m_pParent = pRover;
        const CTreeCursor roverItem = ItemOf(pRover);
        // The query was added behind the tree's back; its item has to be made here before
        // FindNodeItem can find it.
        Panel().View().FillRoverHistoryItems(roverItem, pRover);
        const CTreeCursor item = Panel().View().FindNodeItem(pQuery, roverItem, false);
        EXPECT_TRUE(item);
        // Goes through the same handler as a user's click, which loads the history and adds the
        // segment items under the query.
        Panel().View().OnTreeCheckClick(item);
        return item;
    }
};

TEST_F(RoverCommandsTest, AVehicleAndATrackerAreAddedAndATrackedNumberIsRefused)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    CGpsPhoneSet* pPhones = Db().GetPhoneSets().front().get();
    const uint32_t nTaken = FirstPhone()->m_nID;
    // The numbers and passwords the two dialogs below will give have to be known beforehand, 7501
    // as a phone.
    AddTracker(7500, "pw75");
    AddTracker(7501, "pw76", "phone");

    // A number the account tracks already (as a tracker): the page refuses it and stays open.
    QString caption;
    // One dialog, two attempts: the first OK is refused with a message and leaves the sheet open,
    // the second goes through with corrected fields.
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        CPropertySheet* pSheet = Sheet(pDlg);
        SetText(pSheet->GetPage(0), "id", QString::number(nTaken));
        SetText(pSheet->GetPage(0), "password", QStringLiteral("x"));
        Ok(pDlg);
        // Still inside the dialog's handler: a sheet that had accepted the taken number would be
        // hidden by now.
        EXPECT_TRUE(pDlg->isVisible());
        SetText(pSheet->GetPage(0), "id", QStringLiteral("7500"));
        SetText(pSheet->GetPage(0), "password", QStringLiteral("pw75"));
        // The result is checked because a sheet still held on its first page by the refused number
        // would not switch.
        EXPECT_TRUE(pSheet->SetActivePage(1));
        SetText(pSheet->GetPage(1), "name", QStringLiteral("Новая машина"));
        Ok(pDlg);
    });
    const size_t nRovers = pFirm->m_aRovers.size();
    Choose(ItemOf(pFirm), ECommand::AddRover);
    EXPECT_EQ(caption, QStringLiteral("Новое транспортное средство"));
    // The message comes from the refused first attempt; its wording is not compared.
    ASSERT_FALSE(Boxes().isEmpty());
    ASSERT_EQ(pFirm->m_aRovers.size(), nRovers + 1);
    // A new vehicle is appended, so it is the last of its group.
    CGpsRoverInfo* pNew = pFirm->m_aRovers.back().get();
    EXPECT_EQ(pNew->m_nID, 7500u);
    EXPECT_EQ(pNew->GetName(), QStringLiteral("Новая машина"));
    // Adding has to put the vehicle on the map at once, not just into the database and the tree.
    EXPECT_TRUE(OnTheMap(pNew->GetVisObject()));
    const CTreeCursor item = ItemOf(pNew);
    ASSERT_TRUE(item);
    EXPECT_EQ(item.GetParent(), ItemOf(pFirm));
    EXPECT_EQ(item.GetImage(), CGpsTreeView::GetNodeImage(pNew));
    EXPECT_TRUE(m_markers.contains(2));

    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        // VehicleStep returns a handler; it is called by hand here so that the caption can be read
        // before it closes the dialog. The empty name leads to the default text "ТП 7501" checked
        // below.
        VehicleStep(7501, QStringLiteral("pw76"), QString())(pDlg);
    });
    Choose(ItemOf(pPhones), ECommand::AddPhone);
    EXPECT_EQ(caption, QStringLiteral("Новый персональный трекер"));
    ASSERT_NE(Db().FindPhone(7501), nullptr);
    EXPECT_EQ(ItemOf(Db().FindPhone(7501)).GetText(), QStringLiteral("ТП 7501"));

    // A second database object read from storage: these checks would fail if the vehicles had been
    // added in memory only.
    std::unique_ptr<CGpsDb> pRead = Reopen();
    ASSERT_NE(pRead->FindRover(7500), nullptr);
    EXPECT_EQ(pRead->FindRover(7500)->m_strName, QStringLiteral("Новая машина"));
    EXPECT_EQ(pRead->FindRover(7500)->m_strPassword, QStringLiteral("pw75"));
    EXPECT_NE(pRead->FindPhone(7501), nullptr);
}

TEST_F(RoverCommandsTest, AddingRefusedWithoutTheCreateRight)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    // Read and write do not include creating. No dialog handler is queued, since both commands
    // should end at their message.
    ShareWithRights({{0, SHARE_RIGHT_READ | SHARE_RIGHT_WRITE}});
    Choose(ItemOf(pFirm), ECommand::AddRover);
    Choose(ItemOf(Db().GetPhoneSets().front().get()), ECommand::AddPhone);
    // Comparing the whole list checks the order of the two messages and that no third one
    // appeared.
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Нет прав для подключения новых ТС"),
                                    QStringLiteral("Нет прав для подключения новых ТП")}));
}

TEST_F(RoverCommandsTest, PropertiesStoreThePagesAndLeaveTheQueriesUnticked)
{
    CGpsRoverInfo* pRover = FirstRover();
    const uint32_t nId = pRover->m_nID;
    // Gives the vehicle a loaded history and shown segments, so that storing the properties has
    // something to reset.
    const CTreeCursor query = TickedQuery(pRover);
    // State image 2 is a ticked box and 1 an unticked one. Without this starting state the
    // unticked checks at the end would prove nothing.
    ASSERT_EQ(query.GetStateImage(), 2);
    ASSERT_TRUE(query.GetChild()) << "the ticked query shows its segments";
    const IRoverVisObject* pOld = pRover->GetVisObject();

    QString caption;
    int nPages = 0;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        nPages = Sheet(pDlg)->GetPageCount();
        // The number identifies the vehicle and cannot be edited here, unlike in the dialog that
        // adds one.
        EXPECT_FALSE(Child<QLineEdit>(Sheet(pDlg)->GetPage(0), "id")->isEnabled());
        auto* pName = Page<CRoverNamePg>(pDlg, 1);
        SetText(pName, "name", QStringLiteral("Переименованная"));
        auto* pParams = Page<CRoverParamsPg>(pDlg, 2);
        Child<QCheckBox>(pParams, "watchSpeed")->setChecked(true);
        SetText(pParams, "maxSpeed", QStringLiteral("90"));
        Ok(pDlg);
    });
    Choose(ItemOf(pRover), ECommand::RoverProperties);
    EXPECT_EQ(caption, QStringLiteral("Транспортное средство"));
    // A vehicle's sheet has five pages; a tracker's has three, as the next test checks.
    EXPECT_EQ(nPages, 5);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(pRover->m_nID, nId);
    EXPECT_EQ(pRover->GetName(), QStringLiteral("Переименованная"));
    EXPECT_EQ(ItemOf(pRover).GetText(), QStringLiteral("Переименованная"));
    EXPECT_DOUBLE_EQ(pRover->m_dMaxSpeed, 90.0);
    // A new map object took the old one's place.
    EXPECT_TRUE(OnTheMap(pRover->GetVisObject()));
    EXPECT_TRUE(pRover->GetVisObject() != pOld || !OnTheMap(pOld));
    // Every query item is unticked and has no segment items; the queries stay.
    for (CTreeCursor c = ItemOf(pRover).GetChild(); c; c = c.GetNext())
    {
        EXPECT_EQ(c.GetStateImage(), 1);
        EXPECT_FALSE(c.GetChild());
    }
    // The query from TickedQuery is still the vehicle's child: it lost its tick and its segment
    // items, not its place in the database.
    EXPECT_EQ(pRover->GetChildCount(), 1);
    EXPECT_TRUE(m_markers.contains(2));

    std::unique_ptr<CGpsDb> pRead = Reopen();
    ASSERT_NE(pRead->FindRover(nId), nullptr);
    EXPECT_EQ(pRead->FindRover(nId)->m_strName, QStringLiteral("Переименованная"));
    EXPECT_DOUBLE_EQ(pRead->FindRover(nId)->m_dMaxSpeed, 90.0);
}

TEST_F(RoverCommandsTest, PropertiesWithoutTheWriteRightWarnAndStoreNothing)
{
    CGpsRoverInfo* pRover = FirstRover();
    CGpsRoverInfo* pPhone = FirstPhone();
    const QString name = pRover->GetName();
    const QString phoneName = pPhone->GetName();
    ShareWithRights({{0, SHARE_RIGHT_READ}});
    // Read after the rights are changed, so that a difference at the end could come only from the
    // two commands.
    const QByteArray saved = ReadFileBytes(Db().GetDbFile());
    int nPhonePages = 0;
    QString phoneCaption;
    // The two handlers are used in the order they are queued: this one for the vehicle's sheet,
    // the next for the tracker's. Both change the name so that a wrongful store would show.
    OnOpen([&](QDialog* pDlg) {
        SetText(Page<CRoverNamePg>(pDlg, 1), "name", QStringLiteral("Чужая"));
        Ok(pDlg);
    });
    OnOpen([&](QDialog* pDlg) {
        phoneCaption = pDlg->windowTitle();
        nPhonePages = Sheet(pDlg)->GetPageCount();
        SetText(Page<CRoverNamePg>(pDlg, 1), "name", QStringLiteral("Чужой"));
        Ok(pDlg);
    });
    Choose(ItemOf(pRover), ECommand::RoverProperties);
    Choose(ItemOf(pPhone), ECommand::RoverProperties);
    // The sheets open in spite of the missing right; the user is warned, one message for each
    // command, and OK then changes nothing.
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Нет прав для изменения параметров ТС. Измения не будут сохранены"),
                                    QStringLiteral("Нет прав для изменения параметров ТП. Измения не будут сохранены")}));
    EXPECT_EQ(phoneCaption, QStringLiteral("Персональный трекер"));
    EXPECT_EQ(nPhonePages, 3);
    EXPECT_EQ(pRover->GetName(), name);
    EXPECT_EQ(pPhone->GetName(), phoneName);
    EXPECT_EQ(ItemOf(pRover).GetText(), name);
    // Byte for byte the same file: neither command may have saved, not even unchanged data.
    EXPECT_EQ(ReadFileBytes(Db().GetDbFile()), saved);
}

TEST_F(RoverCommandsTest, RemovingKeepsTheTreeAndTakesTheVehicleOffTheMap)
{
    CGpsRoverInfo* pRover = FirstRover();
    const uint32_t nId = pRover->m_nID;
    // Kept for its address; after the removal it is just compared with what the map holds.
    const IRoverVisObject* pObject = pRover->GetVisObject();
    ASSERT_TRUE(OnTheMap(pObject));
    bool bHidden = false;
    // Pretends that the report layout is on, so that the command has a reason to call the hook
    // that hides it.
    Panel().m_hooks.fnIsReportLayout = [] { return true; };
    Panel().m_hooks.fnHideReportLayout = [&] { bHidden = true; };

    // No: nothing happens but leaving the report layout.
    m_pScript->SetAnswer(IDNO);
    Choose(ItemOf(pRover), ECommand::RemoveRover);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Удалить TC из группы?")});
    // Hidden although the answer was No, so leaving the layout does not depend on the answer.
    EXPECT_TRUE(bHidden);
    ASSERT_EQ(Db().FindRover(nId), pRover);

    m_pScript->SetAnswer(IDYES);
    // A mark on the group's item, which a rebuilt tree would not have; every group open, the
    // second one closed again.
    const CTreeCursor groupItem = ItemOf(Db().GetFirms().front().get());
    groupItem.GetItem()->setData(0, Qt::UserRole + 77, 1);
    Tree().expandAll();
    QTreeWidgetItem* pClosed = ItemOf(Db().GetFirms()[1].get()).GetItem();
    pClosed->setExpanded(false);
    // Taken before the removal, while the vehicle's item still exists to ask. The check needs a
    // vehicle that is not the last in its group.
    const CTreeCursor next = ItemOf(pRover).GetNext();
    ASSERT_TRUE(next);
    Choose(ItemOf(pRover), ECommand::RemoveRover);
    EXPECT_EQ(Db().FindRover(nId), nullptr);
    EXPECT_FALSE(ItemOf(pRover));
    // The current item was the removed one, so the view must let go of it.
    EXPECT_FALSE(Panel().View().m_curItem);
    EXPECT_FALSE(OnTheMap(pObject));
    // The same tree: its marks and what was open or closed stay; the next row is selected.
    EXPECT_TRUE(groupItem.GetItem()->data(0, Qt::UserRole + 77).isValid());
    EXPECT_TRUE(groupItem.GetItem()->isExpanded());
    EXPECT_FALSE(pClosed->isExpanded());
    EXPECT_EQ(Tree().GetSelectedItem(), next);
    EXPECT_EQ(Reopen()->FindRover(nId), nullptr);
    // The last row of a group leaves the selection on the row before it.
    {
        // A group that still holds two vehicles after the one removed above.
        CGpsFirmInfo* pFirm = nullptr;
        // Two vehicles are needed so that the last one has a row before it to receive the
        // selection. The first group that fits is kept.
        for (const auto& firm : Db().GetFirms())
            if (!pFirm && firm->m_aRovers.size() >= 2)
                pFirm = firm.get();
        ASSERT_NE(pFirm, nullptr);
        CGpsRoverInfo* pLast = pFirm->m_aRovers.back().get();
        const CTreeCursor prev = ItemOf(pLast).GetPrev();
        // The answer is still the Yes set above, here and for the tracker below.
        Choose(ItemOf(pLast), ECommand::RemoveRover);
        EXPECT_EQ(Tree().GetSelectedItem(), prev);
    }

    // A tracker asks its own question.
    const uint32_t nPhone = FirstPhone()->m_nID;
    Choose(ItemOf(FirstPhone()), ECommand::RemoveRover);
    // The boxes were not cleared since the first question, so just the newest one is compared.
    EXPECT_EQ(Boxes().last(), QStringLiteral("Удалить ТП из группы?"));
    EXPECT_EQ(Db().FindPhone(nPhone), nullptr);

    // Without the delete right.
    ShareWithRights({{0, SHARE_RIGHT_READ | SHARE_RIGHT_WRITE}});
    // A fresh lookup, as the vehicle held in pRover is gone. The refusal takes the place of the
    // question, so the Yes still set has no effect.
    Choose(ItemOf(FirstRover()), ECommand::RemoveRover);
    EXPECT_EQ(Boxes().last(), QStringLiteral("Нет прав для удаления из этой группы"));
}

TEST_F(RoverCommandsTest, FindLooksAtVehiclesByLowerCasedNameOrNumberOnly)
{
    // From the second group, so that the vehicle to be found is not the current item, which is in
    // the first.
    CGpsRoverInfo* pRover = Db().GetFirms()[1]->m_aRovers.front().get();
    pRover->m_strName = QStringLiteral("ЁЛКА Газель");
    CGpsRoverInfo* pPhone = FirstPhone();
    // Shares "ёлка" with the vehicle, and alone contains "телефон": a search that also looked at
    // trackers would find it in the third row.
    pPhone->m_strName = QStringLiteral("Ёлка телефон");
    // The names were set directly on the nodes. Items are rebuilt here, so the cursor below is
    // taken afterwards.
    Panel().View().FillTree();
    const CTreeCursor cur = ItemOf(FirstRover());
    Panel().View().m_curItem = cur;
    // The map view the panel shows things on.
    struct CShownView : IOverlayMapView
    {
        std::vector<CMapRect>* pShown;
        CMapRect GetViewRect() const override { return {}; }
        // Records the rectangle instead of moving a map, which lets the test count the calls and
        // compare the place.
        void ShowRect(const CMapRect& rc, const CF2DRectF&) override { pShown->push_back(rc); }
    };
    std::vector<CMapRect> shown;
    CShownView view;
    view.pShown = &shown;
    Panel().m_hooks.fnMapView = [&]() -> IOverlayMapView* { return &view; };

    struct Row
    {
        bool bByName;
        QString text;
        const CGpsNode* pFound;
        QString box;
    };
    // "ёлка г" fits the lower-cased "ёлка газель". The third row's message quotes the text in
    // lower case too, as it was searched for.
    const std::vector<Row> rows = {
        {true, QStringLiteral("ёлка г"), pRover, {}},
        {true, QStringLiteral("ЁЛКА"), pRover, {}},
        {true, QStringLiteral("Телефон"), nullptr, QStringLiteral("Имена транспортных средств не содержат 'телефон'")},
        {false, QString::number(pRover->m_nID), pRover, {}},
        {false, QString::number(pPhone->m_nID), nullptr,
         QStringLiteral("Транспортное средство %1 не найдено").arg(pPhone->m_nID)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text.toStdString());
        m_pScript->ClearBoxes();
        // Otherwise the vehicle selected by an earlier row could pass for this row's result.
        Tree().clearSelection();
        OnOpen([&](QDialog* pDlg) {
            EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Поиск ТС"));
            Child<QRadioButton>(pDlg, row.bByName ? "byName" : "byNumber")->click();
            SetText(pDlg, row.bByName ? "name" : "number", row.text);
            pDlg->accept();
        });
        // No item is given: the search covers the vehicles whatever the tree stands on.
        Choose({}, ECommand::FindRover);
        Panel().View().m_curItem = cur;
        if (row.pFound)
        {
            EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
            EXPECT_EQ(CGpsTreeView::NodeOf(Tree().GetSelectedItem()), row.pFound);
            // Found is shown on the map as a double click shows it: 40000 units about it.
            int32_t x = 0, y = 0;
            ASSERT_TRUE(static_cast<CGpsRoverInfo*>(const_cast<CGpsNode*>(row.pFound))->GetMapPos(x, y));
            ASSERT_EQ(shown.size(), 1u);
            // The vehicle is in the middle of the square: at x = 100000 it would begin at 80000
            // and be 40000 wide.
            EXPECT_EQ(shown.back(), (CMapRect{x - 20000, y - 20000, 40000, 40000}));
            // Emptied for the next row, which expects either exactly one rectangle or none.
            shown.clear();
        }
        else
            EXPECT_TRUE(shown.empty());
        if (!row.pFound)
        {
            EXPECT_EQ(Boxes(), QStringList{row.box});
        }
    }
    // The hook refers to the local view, which ends with this test, while the panel is still there
    // during TearDown.
    Panel().m_hooks.fnMapView = nullptr;
}

TEST_F(RoverCommandsTest, TheGooglePageIsWellFormedWithMarkerAndTrack)
{
    // The trailing slash must not be doubled: the address expected below has a single one before
    // "maps?".
    qputenv("ORVO_GOOGLE_MAPS_SERVER", "https://maps.example.test/");
    qputenv("ORVO_GOOGLE_MAPS_KEY", "ABCDEFGHIJ-abcdefghij_0123456789-abcdef");
    CGpsRoverInfo* pRover = FirstRover();
    const QString page = Path(QStringLiteral("Google.htm"));

    // Without a loaded history: the marker only.
    float lon = 0, lat = 0;
    ASSERT_TRUE(pRover->GetGeoPos(lon, lat));
    Choose(ItemOf(pRover), ECommand::ShowInGoogle);
    ASSERT_EQ(m_opened, QStringList{page});
    QString text = QString::fromUtf8(ReadFileBytes(page));
    // GetGeoPos gives the longitude first, but the page's text wants the latitude first, hence the
    // swapped order.
    const QString pos = FormatGoogleLatLng(lat, lon);
    EXPECT_TRUE(text.contains(QStringLiteral("map.setCenter(new GLatLng(%1), 17);").arg(pos)));
    EXPECT_TRUE(text.contains(QStringLiteral("var marker = new GMarker(new GLatLng(%1));").arg(pos)));
    EXPECT_FALSE(text.contains(QStringLiteral("GPolyline")));
    // Within the attribute each & has to be written as &amp;, or the page would fail the XML check
    // further down.
    EXPECT_TRUE(text.contains(QStringLiteral(
        "src=\"https://maps.example.test/maps?file=api&amp;v=2&amp;key=ABCDEFGHIJ-abcdefghij_0123456789-abcdef&amp;sensor=true\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("<title>Rover %1</title>").arg(pRover->m_nID)));

    // With a history loaded the track follows, in a Russian locale with points.
    TickedQuery(pRover);
    std::vector<CF2DPointF> track;
    ASSERT_TRUE(pRover->GetTrackLonLat(track));
    // Russian formatting writes a decimal comma. A latitude of 55.75 printed as 55,75 would turn
    // into two arguments of GLatLng in the script.
    setlocale(LC_ALL, "ru_RU.UTF-8");
    Choose(ItemOf(pRover), ECommand::ShowInGoogle);
    text = QString::fromUtf8(ReadFileBytes(page));
    EXPECT_TRUE(text.contains(QStringLiteral("var polyline = new GPolyline([")));
    EXPECT_TRUE(text.contains(QStringLiteral("new GLatLng(%1),").arg(FormatGoogleLatLng(track.front().y, track.front().x))));
    // The last point has no comma after it, unlike the first one checked above.
    EXPECT_TRUE(text.contains(QStringLiteral("new GLatLng(%1)\n").arg(FormatGoogleLatLng(track.back().y, track.back().x))));
    EXPECT_TRUE(text.contains(QStringLiteral("\"#ff0000\", 10")));
    // Catches a decimal comma: "GLatLng(55,75," would match, "GLatLng(55.75,37.5" does not.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("GLatLng\\(\\d+,\\d+,")).match(text).hasMatch());

    QProcess lint;
    // Needs the xmllint program installed; if it cannot be started, the wait fails and ends the
    // test.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), page});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    EXPECT_TRUE(lint.readAllStandardError().isEmpty());
    QProcess xml;
    // Without --html the same page is read as strict XML, where each tag must be closed and each &
    // escaped.
    xml.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), page});
    ASSERT_TRUE(xml.waitForFinished(30000));
    EXPECT_EQ(xml.exitCode(), 0) << xml.readAllStandardError().toStdString();

    // A key of the wrong form and an address that is no http one are left out.
    qputenv("ORVO_GOOGLE_MAPS_KEY", "short\"><script>");
    Choose(ItemOf(pRover), ECommand::ShowInGoogle);
    text = QString::fromUtf8(ReadFileBytes(page));
    EXPECT_TRUE(text.contains(QStringLiteral("maps?file=api&amp;v=2&amp;sensor=true")));
    EXPECT_FALSE(text.contains(QStringLiteral("short")));
    // With no usable address there is nothing to load from, so the script element is left out
    // altogether.
    qputenv("ORVO_GOOGLE_MAPS_SERVER", "javascript:alert(1)");
    Choose(ItemOf(pRover), ECommand::ShowInGoogle);
    text = QString::fromUtf8(ReadFileBytes(page));
    EXPECT_FALSE(text.contains(QStringLiteral("<script src")));
    EXPECT_FALSE(text.contains(QStringLiteral("javascript:")));
    // The environment belongs to the whole process, so a later test would otherwise see these
    // values.
    qunsetenv("ORVO_GOOGLE_MAPS_SERVER");
    qunsetenv("ORVO_GOOGLE_MAPS_KEY");
}

TEST_F(RoverCommandsTest, TheGooglePageNeedsAPositionAndIsNotWrittenIntoAFolderThatIsNoFolder)
{
    // A tracker that has just been added has not reported a position yet, so the command can only
    // say so.
    AddTracker(7600, "pw");
    OnOpen(VehicleStep(7600, QStringLiteral("pw"), QString()));
    Choose(ItemOf(Db().GetFirms().front().get()), ECommand::AddRover);
    ASSERT_NE(Db().FindRover(7600), nullptr);
    Choose(ItemOf(Db().FindRover(7600)), ECommand::ShowInGoogle);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Координаты ровера недоступны")});
    EXPECT_TRUE(m_opened.isEmpty());

    // "Google.htm" is a folder: nothing written, nothing opened, no message.
    QDir(Dir()).mkdir(QStringLiteral("Google.htm"));
    Choose(ItemOf(FirstRover()), ECommand::ShowInGoogle);
    EXPECT_TRUE(m_opened.isEmpty());
    // The one message is still that of the tracker without a position; the failed write added
    // none.
    EXPECT_EQ(Boxes().size(), 1);
}

TEST_F(RoverCommandsTest, ANodeThatGoesDuringTheDialogEndsTheCommandSilently)
{
    CGpsRoverInfo* pRover = FirstRover();
    const uint32_t nId = pRover->m_nID;
    // The vehicle is deleted below in memory only, so an unchanged file afterwards means that the
    // command did not save.
    const QByteArray saved = ReadFileBytes(Db().GetDbFile());
    OnOpen([&](QDialog* pDlg) {
        SetText(Page<CRoverNamePg>(pDlg, 1), "name", QStringLiteral("Призрак"));
        // The vehicle goes meanwhile (as an account merge would take it).
        Db().DeleteRover(Db().FindRover(nId));
        Panel().View().FillTree();
        Ok(pDlg);
    });
    Choose(ItemOf(pRover), ECommand::RoverProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(Db().FindRover(nId), nullptr);
    EXPECT_EQ(ReadFileBytes(Db().GetDbFile()), saved);

    // The same for a group whose deletion is being confirmed.
    Panel().m_nDebugLevel = 2;
    CGpsFirmInfo* pFirm = Db().GetFirms().back().get();
    // Kept because pFirm is gone by the time the result is checked.
    const uint32_t nFirm = pFirm->m_nID;
    // The answer is worked out while the question is open, so the group disappears between the
    // question and the Yes.
    m_pScript->SetAnswer([&](const CMessageBoxRequest&) {
        Db().DeleteFirm(Db().GetFirms().back().get());
        Panel().View().FillTree();
        return int(IDYES);
    });
    const size_t nFirms = Db().GetFirms().size();
    Choose(ItemOf(pFirm), ECommand::DeleteFirm);
    // Exactly one fewer: the group deleted by the answer. A command that went on to delete
    // whatever is now last would leave two fewer.
    EXPECT_EQ(Db().GetFirms().size(), nFirms - 1);
    for (const auto& p : Db().GetFirms())
        EXPECT_NE(p->m_nID, nFirm);
}

TEST_F(RoverCommandsTest, TheMapServiceComesFromTheSettingsUnlessTheEnvironmentSaysOtherwise)
{
    // Through the program's own edits: one of its background edits (a window's place) could
    // otherwise copy the file before this write and put the copy back after it.
    ASSERT_TRUE(EditIniFile(Path(QStringLiteral("config/QEL/Orvo.ini")), [](QSettings& ini) {
        ini.setValue(QStringLiteral("Orvo/GoogleMapsServer"), QStringLiteral("http://127.0.0.1:8/base/"));
        ini.setValue(QStringLiteral("Orvo/GoogleMapsKey"), QStringLiteral("0123456789012345678901234567890123456_-"));
    }));
    CGooglePageConfig c = MakeGooglePageConfig();
    EXPECT_EQ(c.strServer, QStringLiteral("http://127.0.0.1:8/base"));
    EXPECT_EQ(c.strKey, QStringLiteral("0123456789012345678901234567890123456_-"));
    // The environment goes before the settings even when its value is refused: the result is
    // empty, not the settings' address.
    qputenv("ORVO_GOOGLE_MAPS_SERVER", "ftp://127.0.0.1/");
    c = MakeGooglePageConfig();
    EXPECT_TRUE(c.strServer.isEmpty());
    qunsetenv("ORVO_GOOGLE_MAPS_SERVER");

    struct Row
    {
        const char* server;
        const char* expected;
    };
    for (const Row& row : {Row{"https://a.test", "https://a.test"}, Row{"http://a.test:81/x/", "http://a.test:81/x"},
                           Row{"a.test", ""}, Row{"http://a.test/?q=1", ""}, Row{"http://u:p@a.test/", ""},
                           Row{"http://a.test/\"onload=\"x", ""}})
        EXPECT_EQ(CheckedMapsServer(QString::fromUtf8(row.server)), QString::fromUtf8(row.expected)) << row.server;
    EXPECT_TRUE(CheckedMapsKey(QStringLiteral("0123456789012345678901234567890123456_")).isEmpty());  // 38
    // 39 characters like the accepted key above, but + is not among the permitted ones.
    EXPECT_TRUE(CheckedMapsKey(QStringLiteral("0123456789012345678901234567890123456_+")).isEmpty());
}
