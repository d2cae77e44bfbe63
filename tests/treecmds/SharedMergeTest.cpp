// A shared account changed on the service while a command's sheet is open: the engine sees the
// new revision, but its merge waits until the command is over.

#include "support/TreeCommandsFixture.h"

#include "core/Cp1251.h"
#include "dialogs/SettingsPages.h"
#include "dialogs/SharingDlg.h"

#include <QPushButton>
#include "history/GpsRoverInfo.h"

#include <QRadioButton>

class SharedMergeTest : public TreeCommandsTest
{
protected:
    template <class T>
    static T* Ctrl(QWidget* pParent, const char* name)
    {
        T* p = pParent->findChild<T*>(QLatin1String(name));
        EXPECT_NE(p, nullptr) << "no control " << name;
        return p;
    }
    // "Настройки ...": a new account made on the service with the page's button, then OK.
    void TurnSharingOn(const QString& strAccount)
    {
        QAction* pAction = m_app->GetMainWnd()->findChild<QAction*>(QStringLiteral("ID_SETTINGS"));
        ASSERT_NE(pAction, nullptr);
        OnOpen([&](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            ASSERT_NE(pShare, nullptr);
            Ctrl<QRadioButton>(pShare, "shared")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return Ctrl<QWidget>(pShare, "create")->isEnabled(); }));
            OnOpen([&](QDialog* pNew) {
                Ctrl<QLineEdit>(pNew, "account")->setText(strAccount);
                Ctrl<QLineEdit>(pNew, "password")->setText(QStringLiteral("pw1"));
                Ctrl<QLineEdit>(pNew, "confirm")->setText(QStringLiteral("pw1"));
                pNew->accept();
            });
            Ctrl<QPushButton>(pShare, "create")->click();
            Ok(pDlg);
        });
        pAction->trigger();
    }
    size_t AccountRequests()
    {
        size_t n = 0;
        for (const auto& e : s_gis->Received())
            if (e.value("soap_action", std::string()).find("GisPipeAccount") != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(SharedMergeTest, ARevisionChangedDuringThePropertiesSheetIsMergedAfterItCloses)
{
    TurnSharingOn(QStringLiteral("org"));
    ASSERT_TRUE(Db().GetShareInfo()->m_bShared);
    ASSERT_GE(Db().GetFirms().size(), 2u);
    CGpsFirmInfo* pOther = Db().GetFirms()[1].get();
    const QString oldName = pOther->m_strName;
    QString newName = oldName;
    newName[newName.size() - 1] = newName.at(newName.size() - 1) == u'Я' ? u'Ю' : u'Я';
    StartEngine();

    // The service's copy with the other group renamed (same length, so the record keeps its form).
    const nlohmann::json account = s_gis->State()["accounts"]["org"];
    QByteArray firms = QByteArray::fromHex(QByteArray::fromStdString(account["firms_gps_hex"].get<std::string>()));
    ASSERT_TRUE(firms.contains(Cp1251Encode(oldName)));
    firms.replace(Cp1251Encode(oldName), Cp1251Encode(newName));

    CGpsRoverInfo* pRover = Db().GetFirms().front()->m_aRovers.front().get();
    const uint32_t nRover = pRover->m_nID;
    OnOpen([&](QDialog* pDlg) {
        SetText(Page<CRoverNamePg>(pDlg, 1), "name", QStringLiteral("Во время слияния"));
        s_gis->Control({{"op", "add_account"},
                        {"name", "org"},
                        {"password", account["password"]},
                        {"stamp", account["stamp"].get<int64_t>() + 100},
                        {"firms_gps_hex", firms.toHex().toStdString()}});
        // The engine goes on polling meanwhile, but leaves the account alone while the
        // command holds its nodes: the tree keeps what the sheet was opened on.
        const size_t nAccount = AccountRequests();
        auto polls = [] { return s_gis->Control({{"op", "wait_polls"}, {"count", 0}, {"timeout", 0}}).get<int>(); };
        const int nPolls = polls();
        EXPECT_TRUE(QTest::qWaitFor([&] { return polls() >= nPolls + 5; }, 30000));
        EXPECT_EQ(AccountRequests(), nAccount);
        EXPECT_EQ(Db().GetFirms()[1]->m_strName, oldName);
        EXPECT_TRUE(ItemOf(pRover));
        Ok(pDlg);
    });
    Choose(ItemOf(pRover), ECommand::RoverProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    // Afterwards the merge comes in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& p : Db().GetFirms())
                if (p->m_strName == newName)
                    return true;
            return false;
        },
        30000));
    EXPECT_TRUE(RootTexts().contains(newName));
    // The command's change is not lost by the merge.
    CGpsRoverInfo* pAfter = Db().FindRover(nRover);
    ASSERT_NE(pAfter, nullptr);
    EXPECT_EQ(pAfter->GetName(), QStringLiteral("Во время слияния"));
}
