// The commands on alarms and alarm sets of the running program, on the demo's set "Тревоги"
// (the alarm button 1 and the zone alarm 2): each add wizard and its failures, properties on a
// copy, deleting alarms and sets; every change sent to the fake as the whole alarm database.

#include "support/TreeCommandsFixture.h"

#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "dialogs/AlarmPages.h"
#include "shell/GpsTreeView.h"
#include "ui/ServiceWait.h"

#include <QComboBox>
#include <QPushButton>

using json = nlohmann::json;

class AlarmCommandsTest : public TreeCommandsTest
{
protected:
    CGpsAlarmSet* DemoSet() { return Db().GetAlarmSets().front().get(); }
    CGpsAbstractAlarm* Alarm(uint32_t nId)
    {
        for (const auto& pSet : Db().GetAlarmSets())
            for (const auto& p : pSet->m_aAlarms)
                if (p->m_nID == nId)
                    return p.get();
        return nullptr;
    }
    int Commands(int nCommand)
    {
        int n = 0;
        for (const auto& e : s_gis->Received())
            if (e.contains("summary") && e["summary"].value("command", 0) == nCommand)
                ++n;
        return n;
    }
    int Uploads() { return Commands(8); }
    void Refuse(int nCommand)
    {
        s_gis->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", nCommand}, {"message", "Нельзя"}});
    }
    // The add wizard answered: the first vehicle of the second group, the first control set,
    // the second temperature sensor, the name; Finish.
    // The nested "Сообщение" wizard: the e-mail type, the address, Finish.
    void AnswerChannelWizard(const QString& strAddress)
    {
        OnOpen([strAddress](QDialog* pDlg) {
            CPropertySheet* pWizard = Sheet(pDlg);
            pWizard->PressButton(PSBTN_NEXT);
            pWizard->GetPage(1)->findChild<QLineEdit*>(QStringLiteral("address"))->setText(strAddress);
            pWizard->PressButton(PSBTN_FINISH);
        });
    }
    // A channel added on the channel page (registered on the service at once).
    void AddChannel(QWidget* pChans)
    {
        AnswerChannelWizard(QStringLiteral("dispatch@example.ru"));
        pChans->findChild<QPushButton*>(QStringLiteral("add"))->click();
    }
    CDialogScript::Step WizardStep(const QString& name, QString* pCaption = nullptr)
    {
        return [=, this](QDialog* pDlg) {
            CPropertySheet* pSheet = Sheet(pDlg);
            if (pCaption)
                *pCaption = pDlg->windowTitle();
            EXPECT_TRUE(pSheet->IsWizardMode());
            auto* pRovers = dynamic_cast<CRoverSelPg*>(pSheet->GetPage(0));
            ASSERT_NE(pRovers, nullptr);
            // The vehicles' root is the tree's first item.
            pRovers->OnClickItem(Child<QTreeWidget>(pRovers, "tree")->topLevelItem(0)->child(1)->child(0));
            pRovers->CollectRovers();
            pSheet->PressButton(PSBTN_NEXT);
            if (auto* pCtrls = dynamic_cast<CCtrlPtSelPg*>(pSheet->GetActivePage()))
            {
                QTreeWidgetItem* hRoot = Child<QTreeWidget>(pCtrls, "tree")->topLevelItem(0);
                ASSERT_NE(hRoot, nullptr);
                EXPECT_TRUE(QTest::qWaitFor([&] { return hRoot->childCount() > 0 && hRoot->child(0)->childCount() > 0; }));
                // The controls shown on the map start ticked; else the first set is ticked.
                pCtrls->CollectCtrls();
                if (pCtrls->GetValues().ctrlIds.empty())
                    pCtrls->OnClickItem(hRoot->child(0));
                pCtrls->CollectCtrls();
                EXPECT_FALSE(pCtrls->GetValues().ctrlIds.empty());
                pSheet->PressButton(PSBTN_NEXT);
            }
            if (auto* pTemp = dynamic_cast<CTempAlarmPg*>(pSheet->GetActivePage()))
            {
                auto* pSensor = Child<QComboBox>(pTemp, "sensor");
                pSensor->setCurrentIndex(pSensor->findText(QStringLiteral("Температура 2")));
                pTemp->findChild<QLineEdit*>(QStringLiteral("upper"))->setText(QStringLiteral("30"));
                pSheet->PressButton(PSBTN_NEXT);
            }
            auto* pChans = dynamic_cast<CAlarmChanPg*>(pSheet->GetActivePage());
            ASSERT_NE(pChans, nullptr);
            AddChannel(pChans);
            pChans->findChild<QLineEdit*>(QStringLiteral("name"))->setText(name);
            pSheet->PressButton(PSBTN_FINISH);
        };
    }
};

TEST_F(AlarmCommandsTest, EachWizardAddsAnAlarmWithTheServicesIdAndSendsTheDatabase)
{
    const struct
    {
        ECommand command;
        GpsNodeKind kind;
    } cases[] = {{ECommand::AddAreaAlarm, GPSNODE_AREAALARM},
                 {ECommand::AddTemperatureAlarm, GPSNODE_TEMPERATUREALARM},
                 {ECommand::AddButtonAlarm, GPSNODE_BUTTONALARM}};
    uint32_t nExpectedId = 1;  // the fake's first alarm id
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const int nUploads = Uploads();
        const size_t nBefore = DemoSet()->m_aAlarms.size();
        QString caption;
        OnOpen(WizardStep(QStringLiteral("Новое %1").arg(c.kind), &caption));
        Choose(ItemOf(DemoSet()), c.command);
        EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
        EXPECT_EQ(caption, QStringLiteral("Новое уведомление"));
        ASSERT_EQ(DemoSet()->m_aAlarms.size(), nBefore + 1);
        CGpsAbstractAlarm* pAlarm = DemoSet()->m_aAlarms.back().get();
        EXPECT_EQ(pAlarm->m_nKind, c.kind);
        EXPECT_EQ(pAlarm->m_nID, nExpectedId++);
        EXPECT_EQ(pAlarm->m_pParent, DemoSet());
        EXPECT_EQ(pAlarm->m_strName, QStringLiteral("Новое %1").arg(c.kind));
        EXPECT_FALSE(pAlarm->m_aRoverIds.empty());
        EXPECT_EQ(Uploads(), nUploads + 1);
        const CTreeCursor item = ItemOf(pAlarm);
        ASSERT_TRUE(item);
        EXPECT_EQ(item.GetParent(), ItemOf(DemoSet()));
        EXPECT_EQ(item.GetImage(), CGpsTreeView::GetNodeImage(pAlarm));
        std::unique_ptr<CGpsDb> pRead = Reopen();
        EXPECT_EQ(pRead->GetAlarmSets().front()->m_aAlarms.size(), nBefore + 1);
    }
}

TEST_F(AlarmCommandsTest, NoIdCancelAndARefusedUploadLeaveNoAlarm)
{
    const size_t nBefore = DemoSet()->m_aAlarms.size();
    const QByteArray saved = ReadFileBytes(Db().GetDataDir() + QStringLiteral("/Firms.gps"));

    // No id from the service: no wizard, no word.
    Refuse(10);
    m_pScript->SetAnswer(IDOK);
    Choose(ItemOf(DemoSet()), ECommand::AddButtonAlarm);
    EXPECT_EQ(DemoSet()->m_aAlarms.size(), nBefore);
    EXPECT_EQ(Uploads(), 0);

    // Cancel after the id was given: nothing created, nothing sent.
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Choose(ItemOf(DemoSet()), ECommand::AddButtonAlarm);
    EXPECT_EQ(DemoSet()->m_aAlarms.size(), nBefore);
    EXPECT_EQ(Uploads(), 0);
    EXPECT_EQ(ReadFileBytes(Db().GetDataDir() + QStringLiteral("/Firms.gps")), saved);

    // The upload refused: taken out again, with the message after the call's own.
    Refuse(8);
    m_pScript->ClearBoxes();
    OnOpen(WizardStep(QStringLiteral("Отклонено")));
    Choose(ItemOf(DemoSet()), ECommand::AddButtonAlarm);
    EXPECT_EQ(DemoSet()->m_aAlarms.size(), nBefore);
    ASSERT_FALSE(Boxes().isEmpty());
    EXPECT_EQ(Boxes().back(), QStringLiteral("Не удалось зарегистрировать уведомление на сервере."));
    EXPECT_FALSE(ChildTexts(ItemOf(DemoSet())).contains(QStringLiteral("Отклонено")));
    EXPECT_EQ(ReadFileBytes(Db().GetDataDir() + QStringLiteral("/Firms.gps")), saved);
}

TEST_F(AlarmCommandsTest, PropertiesEditACopyTakenOverOnOkAndADamagedAlarmIsWrittenAsEdited)
{
    CGpsAbstractAlarm* pZone = Alarm(2);
    ASSERT_NE(pZone, nullptr);
    const QString oldName = pZone->m_strName;
    auto renameStep = [this](const QString& name, bool bOk, QString* pCaption) {
        return [=, this](QDialog* pDlg) {
            *pCaption = pDlg->windowTitle();
            CPropertySheet* pSheet = Sheet(pDlg);
            EXPECT_FALSE(pSheet->IsWizardMode());
            ASSERT_TRUE(pSheet->SetActivePage(pSheet->GetPageCount() - 1));
            if (bOk)
                AddChannel(pSheet->GetActivePage());
            pSheet->GetActivePage()->findChild<QLineEdit*>(QStringLiteral("name"))->setText(name);
            bOk ? Ok(pDlg) : Cancel(pDlg);
        };
    };
    QString caption;
    // Cancel: the alarm as it was, nothing sent.
    OnOpen(renameStep(QStringLiteral("Отменено"), false, &caption));
    Choose(ItemOf(pZone), ECommand::AlarmProperties);
    EXPECT_EQ(caption, QStringLiteral("Уведомление (области)"));
    EXPECT_EQ(Alarm(2)->m_strName, oldName);
    EXPECT_EQ(Uploads(), 0);

    // A damaged alarm: opened with what was read, written as edited after OK.
    pZone->m_keptCommon.bKept = true;
    pZone->m_keptCommon.dwSchema = 99;
    pZone->m_keptCommon.baBody = QByteArray("\x01\x02\x03", 3);
    OnOpen(renameStep(QStringLiteral("Центр"), true, &caption));
    Choose(ItemOf(pZone), ECommand::AlarmProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    ASSERT_EQ(Alarm(2), pZone) << "the alarm itself takes the copy's values";
    EXPECT_EQ(pZone->m_strName, QStringLiteral("Центр"));
    EXPECT_FALSE(pZone->IsDamaged());
    EXPECT_EQ(ItemOf(pZone).GetText(), QStringLiteral("Центр"));
    EXPECT_EQ(Uploads(), 1);
    {
        std::unique_ptr<CGpsDb> pRead = Reopen();
        const CGpsAbstractAlarm* pRead2 = pRead->GetAlarmSets().front()->m_aAlarms.at(1).get();
        EXPECT_EQ(pRead2->m_strName, QStringLiteral("Центр"));
        EXPECT_FALSE(pRead2->IsDamaged());
    }

    // The button alarm's sheet; a refused upload keeps the change with the message.
    Refuse(8);
    OnOpen(renameStep(QStringLiteral("Кнопка"), true, &caption));
    Choose(ItemOf(Alarm(1)), ECommand::AlarmProperties);
    EXPECT_EQ(caption, QStringLiteral("Уведомление (тревожной кнопки)"));
    EXPECT_EQ(Alarm(1)->m_strName, QStringLiteral("Кнопка"));
    ASSERT_FALSE(Boxes().isEmpty());
    EXPECT_EQ(Boxes().back(), QStringLiteral("Не удалось сохранить уведомление на сервере."));
}

TEST_F(AlarmCommandsTest, DeletingAlarmsAndThenTheEmptySetSendsTheDatabase)
{
    CGpsAlarmSet* pSet = DemoSet();
    // A set with alarms stays.
    Choose(ItemOf(pSet), ECommand::DeleteAlarmSet);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Прежде чем удалять группу уведомлений необходимо удалить все уведомления из группы")});
    EXPECT_EQ(Db().GetAlarmSets().size(), 1u);

    // No keeps the alarm; Yes deletes and sends.
    m_pScript->ClearBoxes();
    m_pScript->SetAnswer(IDNO);
    Choose(ItemOf(Alarm(1)), ECommand::DeleteAlarm);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Удалить уведомление 'Тревожная кнопка'?")});
    EXPECT_NE(Alarm(1), nullptr);
    EXPECT_EQ(Uploads(), 0);
    m_pScript->SetAnswer(IDYES);
    for (uint32_t nId : {1u, 2u})
        Choose(ItemOf(Alarm(nId)), ECommand::DeleteAlarm);
    EXPECT_EQ(Alarm(1), nullptr);
    EXPECT_EQ(Alarm(2), nullptr);
    EXPECT_EQ(Uploads(), 2);
    EXPECT_FALSE(ItemOf(pSet).GetChild());

    // The emptied set goes without a question and is sent once more.
    m_pScript->ClearBoxes();
    Choose(ItemOf(pSet), ECommand::DeleteAlarmSet);
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_TRUE(Db().GetAlarmSets().empty());
    EXPECT_EQ(Uploads(), 3);
    EXPECT_TRUE(Reopen()->GetAlarmSets().empty());
}

// The service takes a new channel but its answer is lost: the channel is listed and kept
// unsettled with the alarm; the program ends and starts again, finds it still unsettled, and
// registers it again when its page next opens.
TEST_F(AlarmCommandsTest, AChannelWithoutAnAnswerStaysUnsettledOverARestartAndIsSentAgainWhenItsPageOpens)
{
    auto channelOf = [](CGpsAbstractAlarm* pAlarm, const QString& address) -> const CAlarmChannel* {
        if (!pAlarm)
            return nullptr;
        for (const auto& p : pAlarm->m_aChannels)
            if (p->m_strAddress == address)
                return p.get();
        return nullptr;
    };
    const QString late = QStringLiteral("late@example.ru");
    s_gis->Control({{"op", "fault"}, {"kind", "drop"}, {"method", "GisPipeAccount"}, {"command", 11}});
    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* pSheet = Sheet(pDlg);
        ASSERT_TRUE(pSheet->SetActivePage(pSheet->GetPageCount() - 1));
        AnswerChannelWizard(late);
        pSheet->GetActivePage()->findChild<QPushButton*>(QStringLiteral("add"))->click();
        Ok(pDlg);
    });
    Choose(ItemOf(Alarm(1)), ECommand::AlarmProperties);
    EXPECT_EQ(Boxes(), QStringList{c_strNoServiceAnswer});
    EXPECT_EQ(Commands(11), 1);
    const CAlarmChannel* pLate = channelOf(Alarm(1), late);
    ASSERT_NE(pLate, nullptr);
    EXPECT_EQ(pLate->m_eUnsettled, CAlarmChannel::unsettledAdd);

    RestartProgram();
    pLate = channelOf(Alarm(1), late);
    ASSERT_NE(pLate, nullptr);
    EXPECT_EQ(pLate->m_eUnsettled, CAlarmChannel::unsettledAdd);
    EXPECT_EQ(Commands(11), 1);

    // Opened again: the registration goes out again and is answered; OK keeps the channel settled.
    m_pScript->ClearBoxes();
    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* pSheet = Sheet(pDlg);
        ASSERT_TRUE(pSheet->SetActivePage(pSheet->GetPageCount() - 1));
        EXPECT_EQ(Commands(11), 2);
        Ok(pDlg);
    });
    Choose(ItemOf(Alarm(1)), ECommand::AlarmProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(Commands(11), 2);
    pLate = channelOf(Alarm(1), late);
    ASSERT_NE(pLate, nullptr);
    EXPECT_EQ(pLate->m_eUnsettled, CAlarmChannel::settled);
    std::unique_ptr<CGpsDb> pRead = Reopen();
    const CAlarmChannel* pRead1 = nullptr;
    for (const auto& pSet : pRead->GetAlarmSets())
        for (const auto& p : pSet->m_aAlarms)
            if (p->m_nID == 1)
                pRead1 = channelOf(p.get(), late);
    ASSERT_NE(pRead1, nullptr);
    EXPECT_EQ(pRead1->m_eUnsettled, CAlarmChannel::settled);
}
