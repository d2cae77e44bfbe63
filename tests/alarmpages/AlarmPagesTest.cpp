// The alarm set-up pages on their wizards and sheets against the fake service: the vehicle and
// control trees with their click rules, every validation message, the durations and temperature
// bounds, the channels registered and deleted at once (commands 11 and 12) and taken back on
// Cancel, and a damaged alarm written as edited.

#include "AlarmPagesSupport.h"

#include "account/GpsDbAccount.h"
#include "alarms/GpsAlarmSet.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "support/StalledCallProbe.h"
#include "ui/ServiceWait.h"

#include <QComboBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QUuid>

using namespace page_test;
using nlohmann::json;

// Drives the alarm pages the way a user would and then looks at what each action left behind: the
// message boxes, the page's own controls, the alarm object and the fake service's state. Modal
// calls block, so a test first hands its steps to OnOpen and then calls DoModal or clicks the
// button that opens a dialog; the steps must end by closing that dialog. Boxes and the fake's
// records build up during a test, so a case loop clears them before it compares. The helpers below
// cover the channel page, whose add button opens a second modal wizard inside the first sheet's
// loop.
class AlarmPagesTest : public AlarmPageTest
{
protected:
    // The channel page alone on a property sheet for pAlarm; step runs inside the sheet's loop.
    int RunChannelSheet(CGpsAbstractAlarm& alarm, const std::function<void(CAlarmChanPg&, CPropertySheet&)>& step)
    {
        CPropertySheet sheet(QStringLiteral("Уведомление"));
        CAlarmChanPg page;
        page.SetAlarm(m_pDb.get(), &alarm);
        sheet.AddPage(&page);
        // Must be set before DoModal, which returns only after the step has closed the sheet. The
        // page and the step are captured by reference; that holds because both outlive the DoModal
        // call in this same function.
        OnOpen([&](QDialog* pDlg) { step(page, *static_cast<CPropertySheet*>(pDlg)); });
        return sheet.DoModal();
    }
    // The nested "Сообщение" wizard's step: the e-mail type, then the address, then Finish.
    void AnswerChannelWizard(const QString& strAddress)
    {
        // The address is captured by value because this handler runs later, when the add button
        // opens the wizard, and by then AnswerChannelWizard has returned. Call this helper before
        // the click, as the click itself blocks until the nested wizard is closed.
        OnOpen([strAddress](QDialog* pDlg) {
            auto* pWizard = qobject_cast<CPropertySheet*>(pDlg);
            ASSERT_NE(pWizard, nullptr);
            EXPECT_EQ(pWizard->windowTitle(), QStringLiteral("Сообщение"));
            EXPECT_TRUE(pWizard->IsWizardMode());
            auto* pSms = pWizard->GetPage(0)->findChild<QRadioButton*>(QStringLiteral("sms"));
            ASSERT_NE(pSms, nullptr);
            EXPECT_FALSE(pSms->isEnabled());
            // Next is pressed without choosing a type: the SMS choice is disabled, and the e-mail
            // type must already be the chosen one for the wizard to reach its address page.
            pWizard->PressButton(PSBTN_NEXT);
            pWizard->GetPage(1)->findChild<QLineEdit*>(QStringLiteral("address"))->setText(strAddress);
            pWizard->PressButton(PSBTN_FINISH);
        });
    }
    // Returns a copy, so a result kept in a variable is a snapshot that later changes on the fake
    // do not touch.
    json Channels() { return s_fake->State()["channels"]; }
    // Counts the requests the fake has received since its record began, including those whose
    // answer was held back. A summary without a command counts as 0, so the helper is meaningful
    // only for non-zero commands.
    int CommandCount(int nCommand)
    {
        int n = 0;
        for (const json& r : s_fake->Received())
            if (r.contains("summary") && r["summary"].value("command", 0) == nCommand)
                ++n;
        return n;
    }
    // The entry must have a string under "address": the lookup on a const object does not add a
    // missing key, and get throws for a value of another type.
    static QString Address(const json& ch) { return QString::fromStdString(ch["address"].get<std::string>()); }
};

// ---- the vehicle tree

TEST_F(AlarmPagesTest, VehicleTreeStartsFromTheMapOrFromTheAlarm)
{
    // Vehicles 101 and 103 are checked on the map and no tracker is. The alarm below holds 102 and
    // 201 instead, so the two sources share no id and a mix-up between them shows at once.
    SetChecks({101, 103}, {});
    struct Case
    {
        bool bNew;
        std::vector<uint32_t> rovers, phones;
        // The expected boxes follow from the tree: the first group holds 101 to 103 and the second
        // 104. With 101 and 103 checked the first group is partly checked, the second is not, and
        // so the root is partly checked. In the second case tracker 201 alone makes the tracker
        // root fully checked.
        int nGroupA, nGroupB, nRoverRoot, nPhoneRoot;
    } cases[] = {
        // A new alarm starts with what the map shows; an existing one with its own ids.
        {true, {101, 103}, {}, STATE_PARTLY, STATE_UNCHECKED, STATE_PARTLY, STATE_UNCHECKED},
        {false, {102}, {201}, STATE_PARTLY, STATE_UNCHECKED, STATE_PARTLY, STATE_CHECKED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bNew ? "new" : "existing");
        CGpsAreaAlarm alarm;
        // Filled in both cases on purpose: for a new alarm these ids must be ignored in favour of
        // the map's checks.
        alarm.m_aRoverIds = {102};
        alarm.m_aPhoneIds = {201};
        CRoverSelPg page;
        RunTreePage(page, &alarm, c.bNew, [&] {
            EXPECT_EQ(page.GetValues().roverIds, c.rovers);
            EXPECT_EQ(page.GetValues().phoneIds, c.phones);
            EXPECT_EQ(RootOf(page, 0).GetText(), QStringLiteral("Все группы ТС"));
            EXPECT_EQ(RootOf(page, 1).GetText(), QStringLiteral("Все группы ТП"));
            QTreeWidgetItem* hA = RootOf(page, 0).GetItem()->child(0);
            QTreeWidgetItem* hB = RootOf(page, 0).GetItem()->child(1);
            EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hA), c.nGroupA);
            EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hB), c.nGroupB);
            // When the page is filled, the root's box is worked out from its groups. Later clicks
            // on a single vehicle leave it alone, which the click test below relies on.
            EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(RootOf(page, 0).GetItem()), c.nRoverRoot);
            EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(RootOf(page, 1).GetItem()), c.nPhoneRoot);
            // Groups with a checked member are open; the roots always.
            EXPECT_TRUE(hA->isExpanded());
            EXPECT_FALSE(hB->isExpanded());
            EXPECT_TRUE(RootOf(page, 1).IsExpanded());
            EXPECT_EQ(TreeOf(page)->GetItemImage(hA->child(0)), 1);
            EXPECT_EQ(TreeOf(page)->GetItemImage(RootOf(page, 1).GetItem()->child(0)->child(0)), 21);
        });
    }
}

// Walks one page through a chain of clicks, each starting from the state the last one left: one
// vehicle, the whole group, a partly checked group, then a root. The order matters, since a
// click's effect depends on the box it finds.
TEST_F(AlarmPagesTest, VehicleClicksFollowTheGroupAndRootRules)
{
    CGpsAreaAlarm alarm;
    CRoverSelPg page;
    RunTreePage(page, &alarm, true, [&] {
        QTreeWidgetItem* hRoot = RootOf(page, 0).GetItem();
        QTreeWidgetItem* hA = hRoot->child(0);
        auto state = [](QTreeWidgetItem* h) { return CTreeCtrlEx::GetItemStateImage(h); };
        // One vehicle of a group of three, clicked on its box with the mouse.
        ClickStateIcon(TreeOf(page), hA->child(0));
        EXPECT_EQ(state(hA->child(0)), STATE_CHECKED);
        EXPECT_EQ(state(hA), STATE_PARTLY);
        EXPECT_EQ(state(hRoot), STATE_UNCHECKED);  // the root's box is not recomputed
        // Box states are read straight after a click, but the page's list of ids is polled with
        // WaitFor, so a test must not expect the list to be up to date at the moment the click
        // returns.
        ASSERT_TRUE(WaitFor([&] { return page.GetValues().roverIds == std::vector<uint32_t>{101}; }));
        // The two others: the group is whole.
        page.OnClickItem(hA->child(1));
        page.OnClickItem(hA->child(2));
        EXPECT_EQ(state(hA), STATE_CHECKED);
        ASSERT_TRUE(WaitFor([&] { return page.GetValues().roverIds == std::vector<uint32_t>{101, 102, 103}; }));
        // A click on a partly checked group clears it.
        page.OnClickItem(hA->child(1));
        // Vehicle 102 was checked, so clicking it again unchecks it and leaves 101 and 103, which
        // makes the group partly checked. That is the starting point for the click on the group
        // itself.
        EXPECT_EQ(state(hA), STATE_PARTLY);
        page.OnClickItem(hA);
        EXPECT_EQ(state(hA), STATE_UNCHECKED);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(state(hA->child(i)), STATE_UNCHECKED);
        // A root checks everything under it and nothing under the other root.
        page.OnClickItem(hRoot);
        for (int g = 0; g < hRoot->childCount(); g++)
        {
            EXPECT_EQ(state(hRoot->child(g)), STATE_CHECKED);
            for (int i = 0; i < hRoot->child(g)->childCount(); i++)
                EXPECT_EQ(state(hRoot->child(g)->child(i)), STATE_CHECKED);
        }
        QTreeWidgetItem* hPhones = RootOf(page, 1).GetItem();
        EXPECT_EQ(state(hPhones), STATE_UNCHECKED);
        EXPECT_EQ(state(hPhones->child(0)), STATE_UNCHECKED);
        EXPECT_EQ(state(hPhones->child(0)->child(0)), STATE_UNCHECKED);
        ASSERT_TRUE(WaitFor([&] { return page.GetValues().roverIds == std::vector<uint32_t>{101, 102, 103, 104}; }));
        EXPECT_TRUE(page.GetValues().phoneIds.empty());
    });
    // Checked after the page has closed: the ids reach the alarm object when the page is accepted.
    // The one click on the root gave all four vehicles of both groups.
    EXPECT_EQ(alarm.m_aRoverIds, (std::vector<uint32_t>{101, 102, 103, 104}));
}

// Either kind of object is enough: one tracker with no vehicle is accepted, and only an entirely
// empty choice is refused with a box.
TEST_F(AlarmPagesTest, LeavingTheVehiclePageNeedsAVehicleOrATracker)
{
    struct Case
    {
        const char* name;
        std::function<void(CRoverSelPg&)> click;
        QStringList boxes;
        std::vector<uint32_t> rovers, phones;
    } cases[] = {
        {"nothing", [](CRoverSelPg&) {}, {QStringLiteral("Ничего не отмечено")}, {}, {}},
        {"a tracker alone",
         [](CRoverSelPg& p) { p.OnClickItem(RootOf(p, 1).GetItem()->child(0)->child(0)); },
         {},
         {},
         {201}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pScript->ClearBoxes();
        CGpsButtonAlarm alarm;
        CRoverSelPg page;
        // RunTreePage gives IDOK when the page accepts its values and IDCANCEL when it refuses
        // them, so the result and the list of boxes must agree in every case.
        const int nResult = RunTreePage(page, &alarm, true, [&] { c.click(page); });
        EXPECT_EQ(nResult, c.boxes.isEmpty() ? IDOK : IDCANCEL);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(alarm.m_aRoverIds, c.rovers);
        EXPECT_EQ(alarm.m_aPhoneIds, c.phones);
    }
}

// ---- the control tree and the durations

TEST_F(AlarmPagesTest, ControlPageChecksItsListAndTheMinutesAsStored)
{
    struct Case
    {
        const char* outside;
        const char* inside;
        bool bCheck;
        QString box;
        // Seconds expected in the alarm, 60 for each minute typed: 1.5 gives 90 and 0.5 gives 30,
        // with a comma accepted as the decimal sign too. 0.01 minutes would be 0.6 seconds, which
        // is cut to 0 and so refused, not rounded up to 1. The refused rows expect 60 and 60, the
        // values a new alarm starts with.
        uint32_t nOutside, nInside;
    } cases[] = {
        {"1.5", "2", true, {}, 90, 120},
        {"1,5", "0.5", true, {}, 90, 30},
        {"0", "1", true, QStringLiteral("Временной интервал задан неправильно (должен быть больше 0)"), 60, 60},
        {"1", "-2", true, QStringLiteral("Временной интервал задан неправильно (должен быть больше 0)"), 60, 60},
        // 0.01 minutes are 0 seconds once stored.
        {"0.01", "1", true, QStringLiteral("Временной интервал задан неправильно (должен быть больше 0)"), 60, 60},
        {"1", "1", false, QStringLiteral("Не отмечена ни одна контрольная точка или область"), 60, 60},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.outside);
        m_pScript->ClearBoxes();
        CGpsAreaAlarm alarm;
        CCtrlPtSelPg page;
        const int nResult = RunTreePage(page, &alarm, true, [&] {
            // A new alarm's 60 seconds are shown as one minute. This also fixes the starting value
            // that the refused cases expect to find untouched.
            EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("outside"))->text(), QStringLiteral("1"));
            if (c.bCheck)
                page.OnClickItem(RootOf(page, 0).GetItem()->child(0)->child(1));
            page.findChild<QLineEdit*>(QStringLiteral("outside"))->setText(QLatin1String(c.outside));
            page.findChild<QLineEdit*>(QStringLiteral("inside"))->setText(QLatin1String(c.inside));
        });
        EXPECT_EQ(nResult, c.box.isEmpty() ? IDOK : IDCANCEL);
        EXPECT_EQ(Boxes(), c.box.isEmpty() ? QStringList() : QStringList{c.box});
        EXPECT_EQ(alarm.m_nSecondsOutside, c.nOutside);
        EXPECT_EQ(alarm.m_nSecondsInside, c.nInside);
        // A refusal must leave the alarm as it was, controls included: area 302 is checked on the
        // page in most refused cases, yet the alarm's list has to stay empty. An accepted page
        // writes the list and both durations together.
        EXPECT_EQ(alarm.m_aControlIds, c.box.isEmpty() ? std::vector<uint32_t>{302} : std::vector<uint32_t>{});
    }
}

// Covers the way back from stored values to the page: 150 seconds are shown as 2.5 minutes and 30
// as 0.5. Area 303 is the third of its set, so the set starts partly checked.
TEST_F(AlarmPagesTest, ControlTreeShowsTheAlarmsControlsAndItsDurations)
{
    CGpsAreaAlarm alarm;
    alarm.m_aControlIds = {303};
    alarm.m_nSecondsOutside = 150;
    alarm.m_nSecondsInside = 30;
    CCtrlPtSelPg page;
    RunTreePage(page, &alarm, false, [&] {
        EXPECT_EQ(RootOf(page, 0).GetText(), QStringLiteral("Все группы КТ"));
        QTreeWidgetItem* hSet = RootOf(page, 0).GetItem()->child(0);
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hSet), STATE_PARTLY);
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hSet->child(2)), STATE_CHECKED);
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("outside"))->text(), QStringLiteral("2.5"));
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("inside"))->text(), QStringLiteral("0.5"));
        // An area's box also sets its set's box.
        page.OnClickItem(hSet->child(2));
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hSet), STATE_UNCHECKED);
        // The second click is needed for more than the box: 303 was the only area checked, and
        // with none left the page would refuse to close with its empty-list message. It also
        // brings the list back to the {303} expected after closing.
        page.OnClickItem(hSet->child(2));
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hSet), STATE_PARTLY);
    });
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_EQ(alarm.m_aControlIds, (std::vector<uint32_t>{303}));
    // The unedited 2.5 is turned back into 150 seconds, so opening a page and accepting it does
    // not shift the stored duration.
    EXPECT_EQ(alarm.m_nSecondsOutside, 150u);
}

// ---- temperature

TEST_F(AlarmPagesTest, TemperaturePageTakesTheSensorAndBounds)
{
    // The cases cover the edges of the two checks. Equal bounds (20 and 20) are a valid range and
    // a negative lower bound is allowed; 21 over 20 is refused, and so is a page with valid bounds
    // but no sensor.
    struct Case
    {
        int nSensor;  // 0: none chosen
        const char* lower;
        const char* upper;
        QString box;
    } cases[] = {
        {3, "20", "20", {}},
        {8, "-5.5", "4", {}},
        {3, "21", "20", QStringLiteral("Нижняя граница температурного диапазона не может быть больше верхней")},
        {0, "1", "2", QStringLiteral("Датчик температуры не выбран")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lower);
        m_pScript->ClearBoxes();
        CGpsTemperatureAlarm alarm;
        // A code that matches no entry must leave the box without a selection, not fall back to
        // the first sensor. It also serves as a marker: after a refusal the alarm must still hold
        // 99.
        alarm.m_bySensor = 99;  // no such sensor: nothing chosen
        CTempAlarmPg page;
        CPropertySheet sheet(QStringLiteral("Уведомление"));
        page.SetAlarm(&alarm);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            auto* pSensor = Find<QComboBox>(&page, "sensor");
            EXPECT_EQ(pSensor->count(), 8);
            EXPECT_EQ(pSensor->currentIndex(), -1);
            // With 0 the box is left at index -1, which is how the case without a sensor is made.
            if (c.nSensor)
                pSensor->setCurrentIndex(pSensor->findText(QStringLiteral("Температура %1").arg(c.nSensor)));
            page.findChild<QLineEdit*>(QStringLiteral("lower"))->setText(QLatin1String(c.lower));
            page.findChild<QLineEdit*>(QStringLiteral("upper"))->setText(QLatin1String(c.upper));
            static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK);
            // A refused OK leaves the sheet open, and without this Cancel DoModal would never
            // return. When OK is accepted the sheet is already hidden and Cancel must not be
            // pressed.
            if (pDlg->isVisible())
                static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        EXPECT_EQ(nResult, c.box.isEmpty() ? IDOK : IDCANCEL);
        // A refusal is said once.
        EXPECT_EQ(Boxes(), c.box.isEmpty() ? QStringList() : QStringList{c.box});
        if (c.box.isEmpty())
        {
            // The stored code is the sensor's number plus 11, so sensor 3 is stored as 14 and
            // sensor 8 as 19.
            EXPECT_EQ(alarm.m_bySensor, 11 + c.nSensor);
            EXPECT_EQ(alarm.m_fLower, QString::fromLatin1(c.lower).toFloat());
            EXPECT_EQ(alarm.m_fUpper, QString::fromLatin1(c.upper).toFloat());
        }
        else
            EXPECT_EQ(alarm.m_bySensor, 99);
    }
    // An alarm's code selects its sensor.
    CGpsTemperatureAlarm alarm;
    // The same offset read backwards: 15 less 11 selects sensor 4.
    alarm.m_bySensor = 15;
    CTempAlarmPg page;
    CPropertySheet sheet;
    page.SetAlarm(&alarm);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        EXPECT_EQ(Find<QComboBox>(&page, "sensor")->currentText(), QStringLiteral("Температура 4"));
        // The upper bound was not set here, so this is the value a fresh alarm brings with it.
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("upper"))->text(), QStringLiteral("23"));
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL);
    });
    sheet.DoModal();
}

// ---- channels

TEST_F(AlarmPagesTest, ChannelsAreRegisteredAndDeletedAtOnce)
{
    // The id is set before the page opens because a channel is registered under it at once, while
    // the sheet is still open; the fake's entry is checked for this 42 further down.
    CGpsButtonAlarm alarm;
    alarm.m_nID = 42;
    alarm.m_strName = QStringLiteral("Кнопка");
    const int nResult = RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("name"))->text(), QStringLiteral("Кнопка"));
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->horizontalHeaderItem(0)->text(), QStringLiteral("Тип"));
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->horizontalHeaderItem(1)->text(), QStringLiteral("Куда"));
        // An empty list may not be left.
        sheet.PressButton(PSBTN_OK);
        // The refused OK leaves the sheet open, so the rest of the step goes on with the same
        // page.
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не указано ни одного типа сообщения")});
        m_pScript->ClearBoxes();

        // A bad address keeps the nested wizard until it is mended.
        OnOpen([](QDialog* pDlg) {
            auto* pWizard = static_cast<CPropertySheet*>(pDlg);
            pWizard->PressButton(PSBTN_NEXT);
            auto* pEdit = pWizard->GetPage(1)->findChild<QLineEdit*>(QStringLiteral("address"));
            pEdit->setText(QStringLiteral("dispatch@@example.ru"));
            pWizard->PressButton(PSBTN_FINISH);
            // The wizard must survive the refused Finish with its page intact, as the same edit
            // field is filled again below.
            EXPECT_TRUE(pWizard->isVisible());
            // A Cyrillic address is a valid one: the service mails the alarms to it.
            pEdit->setText(QStringLiteral(" диспетчер@почта.рф "));
            pWizard->PressButton(PSBTN_FINISH);
        });
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Синтаксическая ошибка в адресе")});
        m_pScript->ClearBoxes();
        ASSERT_EQ(Channels().size(), 1u);
        EXPECT_EQ(Channels()[0]["alarm_id"], 42);
        EXPECT_EQ(Channels()[0]["type"], 1);
        EXPECT_EQ(Channels()[0]["enabled"], 1);
        // The address was typed with a space on either side. Both the service and the list must
        // receive it trimmed.
        EXPECT_EQ(Address(Channels()[0]), QStringLiteral("диспетчер@почта.рф"));
        ASSERT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 1);
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->item(0, 0)->text(), QStringLiteral("Email"));
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->item(0, 1)->text(), QStringLiteral("диспетчер@почта.рф"));
        // The alarm object gets the new channel together with the service, before OK is pressed.
        // Cancel therefore has to undo the change in both places.
        ASSERT_EQ(alarm.m_aChannels.size(), 1u);
        // The service's text is compared with the sixteen bytes of the guid as they lie in memory,
        // written as plain hex, not with the usual dashed form. A change to the order of the bytes
        // on either side would break the match between an alarm and its registered channels.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&alarm.m_aChannels[0]->m_guid), 16).toHex().toStdString(),
                  Channels()[0]["guid"].get<std::string>());

        AnswerChannelWizard(QStringLiteral("second@example.ru"));
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        ASSERT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 2);
        EXPECT_EQ(Channels().size(), 2u);

        // Delete with no row selected: nothing is asked of the service.
        Find<QTableWidget>(&page, "list")->clearSelection();
        // Taken just before the click, so that any request at all, not only a delete command,
        // would show as a difference.
        const size_t nBefore = RequestCount();
        page.findChild<QPushButton*>(QStringLiteral("delete"))->click();
        EXPECT_EQ(RequestCount(), nBefore);
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 2);

        Find<QTableWidget>(&page, "list")->selectRow(0);
        page.findChild<QPushButton*>(QStringLiteral("delete"))->click();
        // Exactly one delete command in the whole test, which confirms again that the click
        // without a selection sent none.
        EXPECT_EQ(CommandCount(12), 1);
        ASSERT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 1);
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->item(0, 1)->text(), QStringLiteral("second@example.ru"));
        ASSERT_EQ(Channels().size(), 1u);
        EXPECT_EQ(Address(Channels()[0]), QStringLiteral("second@example.ru"));

        page.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Тревога"));
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(nResult, IDOK);
    // The expected boxes were cleared as they came, so anything left here is a message that the
    // later steps should not have raised.
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
    EXPECT_EQ(alarm.m_strName, QStringLiteral("Тревога"));
    ASSERT_EQ(alarm.m_aChannels.size(), 1u);
    EXPECT_EQ(alarm.m_aChannels[0]->m_strAddress, QStringLiteral("second@example.ru"));
    // OK keeps what the service holds.
    EXPECT_EQ(Channels().size(), 1u);
}

// The fake makes each change and holds back its answer: no Cancel once a request is out, the
// call's time-out says that the change may have been made, the channel stays listed, and the
// page opened again lists what the service holds.
TEST_F(AlarmPagesTest, ChannelChangesWithoutAnAnswerOfferNoCancelAndAreSettledWhenThePageOpensAgain)
{
    // Follows one added and one deleted channel through a call that times out. The fake carries
    // out each change but keeps back the answer, so the page cannot know the outcome and has to
    // settle it by sending the change again at the next opening.
    CGpsButtonAlarm alarm;
    alarm.m_nID = 12;
    {
        auto p = std::make_unique<CAlarmChannel>();
        p->m_strAddress = QStringLiteral("old@example.ru");
        p->m_nEnabled = 1;
        p->m_guid = GUID::FromQUuid(QUuid::createUuid());
        QString error;
        // The old channel is registered on the fake before any fault is set, so that there is
        // something real to delete. This call is the first of the three commands 11 counted at the
        // end.
        ASSERT_TRUE(SaveAlarmAddress(error, true, *p, 12, m_pDb.get())) << error.toStdString();
        alarm.m_aChannels.push_back(std::move(p));
    }
    // Three seconds against a stall of sixty: the client gives up long before the fake would
    // answer, so the time-out path is taken without a long wait.
    m_session.nTransferTimeoutMs = 3000;
    m_pDb->SetInetSession(m_session);
    // Kept outside the step because the probes are examined after the sheet has closed.
    std::vector<std::unique_ptr<CStalledCallProbe>> probes;
    auto listed = [](CAlarmChanPg& page) {
        QStringList addresses;
        auto* pList = page.findChild<QTableWidget*>(QStringLiteral("list"));
        for (int i = 0; i < pList->rowCount(); ++i)
            addresses << pList->item(i, 1)->text();
        return addresses;
    };
    const int nResult = RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 11}, {"seconds", 60}});
        // The probe has to exist before the click, which blocks while the call is waiting. It acts
        // once the fake holds one call, that is, when the request is already out.
        probes.push_back(std::make_unique<CStalledCallProbe>(CStalledCallProbe::write, CStalledCallProbe::FakeHolds(*s_fake, 1)));
        AnswerChannelWizard(QStringLiteral("new@example.ru"));
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        EXPECT_EQ(Boxes(), QStringList{c_strNoServiceAnswer});
        // Listed, so that it can be seen and deleted.
        EXPECT_EQ(listed(page), (QStringList{QStringLiteral("old@example.ru"), QStringLiteral("new@example.ru")}));

        s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 12}, {"seconds", 60}});
        // Two held calls are awaited this time: the add from before is still held, since nothing
        // is released until the sheet has closed.
        probes.push_back(std::make_unique<CStalledCallProbe>(CStalledCallProbe::write, CStalledCallProbe::FakeHolds(*s_fake, 2)));
        Find<QTableWidget>(&page, "list")->selectRow(0);
        page.findChild<QPushButton*>(QStringLiteral("delete"))->click();
        // The boxes were not cleared after the add, so the list holds one message for each of the
        // two unanswered calls.
        EXPECT_EQ(Boxes(), (QStringList{c_strNoServiceAnswer, c_strNoServiceAnswer}));
        // The service may still send to it.
        EXPECT_EQ(listed(page), (QStringList{QStringLiteral("old@example.ru"), QStringLiteral("new@example.ru")}));
        // OK is accepted although both changes are still open: the list is not empty, and the
        // unsettled marks stay with the alarm's channels for the next opening.
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(nResult, IDOK);
    for (const auto& pProbe : probes)
    {
        EXPECT_TRUE(pProbe->m_bPressed);
        EXPECT_TRUE(pProbe->m_bCancelGrey);
    }
    // The fake made both changes.
    ASSERT_EQ(Channels().size(), 1u);
    // The old channel is gone and the new one is there, although the page was told of neither and
    // still listed both.
    EXPECT_EQ(Address(Channels()[0]), QStringLiteral("new@example.ru"));
    s_fake->Control({{"op", "release"}});

    m_pScript->ClearBoxes();
    // Opening the page sends both open changes again, and now they are answered. Repeating them
    // does no harm: the add leaves one entry, not two, and the delete succeeds for a channel
    // already gone.
    RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        EXPECT_EQ(listed(page), QStringList{QStringLiteral("new@example.ru")});
        sheet.PressButton(PSBTN_CANCEL);
    });
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
    ASSERT_EQ(alarm.m_aChannels.size(), 1u);
    EXPECT_EQ(alarm.m_aChannels[0]->m_strAddress, QStringLiteral("new@example.ru"));
    // Settling belongs to opening the page and not to its edits, so the Cancel above neither
    // brings back the old channel nor removes the new one.
    EXPECT_EQ(alarm.m_aChannels[0]->m_eUnsettled, CAlarmChannel::settled);
    ASSERT_EQ(Channels().size(), 1u);
    EXPECT_EQ(Address(Channels()[0]), QStringLiteral("new@example.ru"));
    // Both were sent again and answered; a third open sends nothing.
    EXPECT_EQ(CommandCount(11), 3);
    // Command 11 went out three times: the set-up, the stalled add and its repeat. Command 12 went
    // out twice: the stalled delete and its repeat.
    EXPECT_EQ(CommandCount(12), 2);
    RunChannelSheet(alarm, [&](CAlarmChanPg&, CPropertySheet& sheet) { sheet.PressButton(PSBTN_CANCEL); });
    EXPECT_EQ(CommandCount(11), 3);
    EXPECT_EQ(CommandCount(12), 2);
}

// Since changes reach the service at once, Cancel has to send the opposite commands: it deletes
// what was added and registers again what was deleted.
TEST_F(AlarmPagesTest, CancelTakesBackTheChannelChangesOnTheService)
{
    CGpsAreaAlarm alarm;
    alarm.m_nID = 7;
    for (const char* address : {"first@example.ru", "kept@example.ru"})
    {
        auto p = std::make_unique<CAlarmChannel>();
        p->m_strAddress = QLatin1String(address);
        p->m_nEnabled = 1;
        p->m_guid = GUID::FromQUuid(QUuid::createUuid());
        QString error;
        ASSERT_TRUE(SaveAlarmAddress(error, true, *p, 7, m_pDb.get())) << error.toStdString();
        alarm.m_aChannels.push_back(std::move(p));
    }
    // The whole list is kept, not only the addresses, so the comparison after Cancel also covers
    // the guids, the other fields and the order of the entries. A channel registered again under a
    // new guid would fail it.
    const json before = Channels();
    ASSERT_EQ(before.size(), 2u);

    const int nResult = RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        AnswerChannelWizard(QStringLiteral("added@example.ru"));
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        Find<QTableWidget>(&page, "list")->selectRow(0);
        page.findChild<QPushButton*>(QStringLiteral("delete"))->click();
        // One added and one deleted leave the count at two, so the count alone cannot show that
        // anything happened; the next line compares the contents.
        ASSERT_EQ(Channels().size(), 2u);
        EXPECT_NE(Channels(), before);
        sheet.PressButton(PSBTN_CANCEL);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
    EXPECT_EQ(Channels(), before);
    // The alarm object lists what the service holds again.
    ASSERT_EQ(alarm.m_aChannels.size(), 2u);
    QStringList addresses;
    for (const auto& p : alarm.m_aChannels)
        addresses << p->m_strAddress;
    // Sorted because the object's own order after Cancel is not part of what is checked.
    addresses.sort();
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("first@example.ru"), QStringLiteral("kept@example.ru")}));
}

// A refusal differs from a missing answer: the service has surely not made the change, so a
// refused add is not listed and a refused delete keeps its row.
TEST_F(AlarmPagesTest, RefusedChannelCommandsChangeNothing)
{
    CGpsButtonAlarm alarm;
    alarm.m_nID = 9;
    auto p = std::make_unique<CAlarmChannel>();
    p->m_strAddress = QStringLiteral("old@example.ru");
    p->m_guid = GUID::FromQUuid(QUuid::createUuid());
    // This channel is put in the alarm only and never registered on the fake. The fake's list must
    // therefore still be empty at the end, after both refused commands and the Cancel.
    alarm.m_aChannels.push_back(std::move(p));
    RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        s_fake->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", 11}, {"message", "Отказано"}});
        AnswerChannelWizard(QStringLiteral("new@example.ru"));
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        // The service client's own box, then the page's.
        EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Отказано"), QStringLiteral("Не удалось сохранить уведомление на сервере.")}));
        // Only the old channel: the refused one must not appear in the list, in contrast to an add
        // that got no answer.
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 1);
        m_pScript->ClearBoxes();

        s_fake->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", 12}, {"message", "Нельзя"}});
        Find<QTableWidget>(&page, "list")->selectRow(0);
        page.findChild<QPushButton*>(QStringLiteral("delete"))->click();
        EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Нельзя"), QStringLiteral("Не удалось сохранить уведомление на сервере.")}));
        EXPECT_EQ(Find<QTableWidget>(&page, "list")->rowCount(), 1);
        m_pScript->ClearBoxes();
        sheet.PressButton(PSBTN_CANCEL);
    });
    ASSERT_EQ(alarm.m_aChannels.size(), 1u);
    EXPECT_EQ(alarm.m_aChannels[0]->m_strAddress, QStringLiteral("old@example.ru"));
    EXPECT_TRUE(Channels().empty());
    EXPECT_TRUE(Boxes().isEmpty());
}

// Here the add succeeds and it is the undoing that fails. The sheet still closes, but the user
// must learn which channels remain on the service.
TEST_F(AlarmPagesTest, CancelReportsTheChannelsItCouldNotTakeBack)
{
    CGpsButtonAlarm alarm;
    alarm.m_nID = 5;
    RunChannelSheet(alarm, [&](CAlarmChanPg& page, CPropertySheet& sheet) {
        AnswerChannelWizard(QStringLiteral("stays@example.ru"));
        page.findChild<QPushButton*>(QStringLiteral("add"))->click();
        // Set after the add and before Cancel, so that the delete command sent by Cancel is the
        // one refused.
        s_fake->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", 12}, {"message", "Нельзя"}});
        sheet.PressButton(PSBTN_CANCEL);
    });
    // A single box with the page's message and the address on a line of its own. The refusal text
    // from the service does not get a box here, unlike a refused click on delete.
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не удалось сохранить уведомление на сервере.\nstays@example.ru")});
    EXPECT_EQ(Channels().size(), 1u);
}

// ---- the wizards and a damaged alarm

TEST_F(AlarmPagesTest, NewAlarmWizardsFillEachKind)
{
    // The three kinds share the first and last pages and differ in the middle: the area alarm has
    // the control page, the temperature alarm the sensor page, and the button alarm goes straight
    // from vehicles to channels.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<CGpsAbstractAlarm>()> make;
    } cases[] = {
        {"zone", [] { return std::make_unique<CGpsAreaAlarm>(); }},
        {"temperature", [] { return std::make_unique<CGpsTemperatureAlarm>(); }},
        {"button", [] { return std::make_unique<CGpsButtonAlarm>(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pScript->ClearBoxes();
        // The fake is shared by the three cases. Without a reset the channels registered by the
        // earlier ones would still be there and the count of one below would fail.
        s_fake->Control({{"op", "reset"}});
        std::unique_ptr<CGpsAbstractAlarm> pAlarm = c.make();
        pAlarm->m_nID = 31;
        // At most one of these two casts succeeds, and for a button alarm both give null. The
        // pointers then decide which pages are added, which steps are run and which results are
        // checked.
        auto* pArea = dynamic_cast<CGpsAreaAlarm*>(pAlarm.get());
        auto* pTemp = dynamic_cast<CGpsTemperatureAlarm*>(pAlarm.get());
        CPropertySheet wizard(QStringLiteral("Новое уведомление"));
        CRoverSelPg rovers;
        CCtrlPtSelPg ctrls;
        CTempAlarmPg temp;
        CAlarmChanPg chans;
        rovers.SetAlarm(m_pDb.get(), pAlarm.get(), true);
        chans.SetAlarm(m_pDb.get(), pAlarm.get());
        // The pointer is null for the other kinds; such a page is prepared but never added to the
        // wizard.
        ctrls.SetAlarm(m_pDb.get(), pArea, true);
        temp.SetAlarm(pTemp);
        wizard.AddPage(&rovers);
        if (pArea)
            wizard.AddPage(&ctrls);
        if (pTemp)
            wizard.AddPage(&temp);
        wizard.AddPage(&chans);
        wizard.SetWizardMode();
        OnOpen([&](QDialog*) {
            // The first vehicle of the second group, 104, is checked because the vehicle page
            // cannot be left with nothing chosen.
            rovers.OnClickItem(RootOf(rovers, 0).GetItem()->child(1)->child(0));
            wizard.PressButton(PSBTN_NEXT);
            if (pArea)
            {
                ASSERT_EQ(wizard.GetActivePage(), &ctrls);
                // A click on the set checks every area in it, which gives 301, 302 and 303. Only
                // the outside time is edited: 3 minutes become 180 seconds and the inside time
                // keeps its starting 60.
                ctrls.OnClickItem(RootOf(ctrls, 0).GetItem()->child(0));
                ctrls.findChild<QLineEdit*>(QStringLiteral("outside"))->setText(QStringLiteral("3"));
                wizard.PressButton(PSBTN_NEXT);
            }
            if (pTemp)
            {
                ASSERT_EQ(wizard.GetActivePage(), &temp);
                auto* pSensor = Find<QComboBox>(&temp, "sensor");
                pSensor->setCurrentIndex(pSensor->findText(QStringLiteral("Температура 2")));
                // Only the upper bound is edited; the lower one must come through as the alarm's
                // starting value of 20.
                temp.findChild<QLineEdit*>(QStringLiteral("upper"))->setText(QStringLiteral("30"));
                wizard.PressButton(PSBTN_NEXT);
            }
            ASSERT_EQ(wizard.GetActivePage(), &chans);
            EXPECT_TRUE(wizard.GetButton(PSBTN_FINISH)->isEnabled());
            // The nested handler is set while the outer wizard's own handler is still running, so
            // the two modal loops lie one inside the other until the add click returns.
            AnswerChannelWizard(QStringLiteral("wizard@example.ru"));
            chans.findChild<QPushButton*>(QStringLiteral("add"))->click();
            chans.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Новое"));
            wizard.PressButton(PSBTN_FINISH);
        });
        // A finished wizard returns ID_WIZFINISH, where a plain sheet accepted with OK returns
        // IDOK. Callers that test only for IDOK would miss it.
        EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
        EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
        EXPECT_EQ(pAlarm->m_aRoverIds, std::vector<uint32_t>{104});
        EXPECT_TRUE(pAlarm->m_aPhoneIds.empty());
        EXPECT_EQ(pAlarm->m_strName, QStringLiteral("Новое"));
        ASSERT_EQ(pAlarm->m_aChannels.size(), 1u);
        EXPECT_EQ(Channels().size(), 1u);
        if (pArea)
        {
            EXPECT_EQ(pArea->m_aControlIds, (std::vector<uint32_t>{301, 302, 303}));
            EXPECT_EQ(pArea->m_nSecondsOutside, 180u);
            EXPECT_EQ(pArea->m_nSecondsInside, 60u);
        }
        if (pTemp)
        {
            EXPECT_EQ(pTemp->m_bySensor, 13);
            EXPECT_EQ(pTemp->m_fUpper, 30.0f);
            EXPECT_EQ(pTemp->m_fLower, 20.0f);
        }
    }
}

// Edits each of the three pages of an alarm marked as damaged, then stores and reloads the set, so
// the check is on the written bytes and not just on the object in memory.
TEST_F(AlarmPagesTest, DamagedAlarmEditedOnItsPagesIsWrittenAsEdited)
{
    // An alarm set holding one area alarm whose common level could not be read: it is kept as
    // read and written back unchanged until a page changes it.
    CGpsAlarmSet set;
    {
        auto pAlarm = std::make_unique<CGpsAreaAlarm>();
        pAlarm->m_nID = 12;
        pAlarm->m_aControlIds = {301};
        pAlarm->m_keptCommon.bKept = true;
        pAlarm->m_keptCommon.dwSchema = 99;
        // The length is given explicitly so that the body is exactly these three bytes, whatever
        // their values.
        pAlarm->m_keptCommon.baBody = QByteArray("\x01\x02\x03", 3);
        pAlarm->m_pParent = &set;
        set.m_aAlarms.push_back(std::move(pAlarm));
    }
    auto* pAlarm = static_cast<CGpsAreaAlarm*>(set.GetAlarm(0));
    ASSERT_TRUE(pAlarm->IsDamaged());
    CGpsAlarmSet reread;
    // Storing and reading the untouched alarm must give a damaged one again, which shows that
    // merely saving the set neither repairs nor drops it.
    LoadNode(reread, StoreNode(set));
    ASSERT_EQ(reread.GetChildCount(), 1);
    EXPECT_TRUE(reread.GetAlarm(0)->IsDamaged());

    CPropertySheet sheet(QStringLiteral("Уведомление (выход из зоны)"));
    CRoverSelPg rovers;
    CCtrlPtSelPg ctrls;
    CAlarmChanPg chans;
    rovers.SetAlarm(m_pDb.get(), pAlarm);
    chans.SetAlarm(m_pDb.get(), pAlarm);
    ctrls.SetAlarm(m_pDb.get(), pAlarm);
    sheet.AddPage(&rovers);
    sheet.AddPage(&ctrls);
    sheet.AddPage(&chans);
    OnOpen([&](QDialog*) {
        // Checks 103, the third vehicle of the first group. The alarm has no vehicles of its own,
        // and the vehicle page refuses an empty choice, so this has to come before the move to the
        // next page.
        rovers.OnClickItem(RootOf(rovers, 0).GetItem()->child(0)->child(2));
        ASSERT_TRUE(sheet.SetActivePage(1));
        ctrls.findChild<QLineEdit*>(QStringLiteral("inside"))->setText(QStringLiteral("4"));
        ASSERT_TRUE(sheet.SetActivePage(2));
        AnswerChannelWizard(QStringLiteral("mended@example.ru"));
        chans.findChild<QPushButton*>(QStringLiteral("add"))->click();
        chans.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Исправлено"));
        sheet.PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    // Accepting the edited pages clears the mark, and from here on the set writes the alarm's
    // fields in place of the kept bytes.
    EXPECT_FALSE(pAlarm->IsDamaged());

    CGpsAlarmSet after;
    LoadNode(after, StoreNode(set));
    ASSERT_EQ(after.GetChildCount(), 1);
    auto* pRead = dynamic_cast<CGpsAreaAlarm*>(after.GetAlarm(0));
    ASSERT_NE(pRead, nullptr);
    EXPECT_FALSE(pRead->IsDamaged());
    EXPECT_EQ(pRead->m_nID, 12u);
    EXPECT_EQ(pRead->m_strName, QStringLiteral("Исправлено"));
    EXPECT_EQ(pRead->m_aRoverIds, std::vector<uint32_t>{103});
    // Area 301 was not touched on the control page, so it has to come through from the alarm's own
    // list; the inside time typed as 4 minutes comes back as 240 seconds.
    EXPECT_EQ(pRead->m_aControlIds, std::vector<uint32_t>{301});
    EXPECT_EQ(pRead->m_nSecondsInside, 240u);
    ASSERT_EQ(pRead->m_aChannels.size(), 1u);
    EXPECT_EQ(pRead->m_aChannels[0]->m_strAddress, QStringLiteral("mended@example.ru"));
}

// The counterpart of the test above: accepting the pages without an edit must not count as a
// change, or the bytes that could not be read would be lost.
TEST_F(AlarmPagesTest, UnchangedDamagedAlarmKeepsItsBytes)
{
    CGpsAlarmSet set;
    auto pOwned = std::make_unique<CGpsAreaAlarm>();
    pOwned->m_nID = 12;
    // Both lists are filled so that the two pages pass their checks for an empty choice and the
    // sheet can close with OK.
    pOwned->m_aRoverIds = {101};
    pOwned->m_aControlIds = {301};
    pOwned->m_keptPart.bKept = true;
    pOwned->m_keptPart.dwSchema = 99;
    pOwned->m_keptPart.baBody = QByteArray("\x05\x06", 2);
    pOwned->m_pParent = &set;
    // Taken before the move below, which empties pOwned; the set then owns the alarm, and this
    // pointer stays good as long as the set keeps it.
    auto* pAlarm = pOwned.get();
    set.m_aAlarms.push_back(std::move(pOwned));
    const QByteArray before = StoreNode(set);

    CPropertySheet sheet;
    CRoverSelPg rovers;
    CCtrlPtSelPg ctrls;
    rovers.SetAlarm(m_pDb.get(), pAlarm);
    ctrls.SetAlarm(m_pDb.get(), pAlarm);
    sheet.AddPage(&rovers);
    sheet.AddPage(&ctrls);
    OnOpen([&](QDialog*) {
        // Moving to the second page and pressing OK there makes each page go through its leaving
        // step, so both have the chance to write their values back to the alarm.
        ASSERT_TRUE(sheet.SetActivePage(1));
        sheet.PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(pAlarm->IsDamaged());
    // Compares the complete stored form of the set, so even a rewrite with equal field values but
    // different bytes would be noticed.
    EXPECT_EQ(StoreNode(set), before);
}
