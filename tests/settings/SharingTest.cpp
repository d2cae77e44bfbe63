// The sharing dialogs on their own, driven through the test hook: the page's enabling, the name
// and password checks, the rights page's defaults, buttons, cells, users and rules, and the
// rights staying with the page until the settings sheet's OK.

#include "SettingsTestSupport.h"

#include "dialogs/SharingDlg.h"
#include "history/GpsFirmInfo.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

namespace {

void ClickCell(QTableWidget* pTable, int nRow, int nColumn)
{
    const QRect rc = pTable->visualRect(pTable->model()->index(nRow, nColumn));
    QTest::mouseClick(pTable->viewport(), Qt::LeftButton, {}, rc.center());
}

void ClickRow(QTableWidget* pTable, int nRow)
{
    ClickCell(pTable, nRow, 0);
}

}  // namespace

class SharingTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureSettingsApp();
        m_steps.Install();
        m_pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
        for (uint32_t nId : {1u, 2u, 3u})
        {
            auto* pFirm = new CGpsFirmInfo;
            pFirm->m_nID = nId;
            pFirm->m_strName = QStringLiteral("Гараж %1").arg(nId);
            m_pDb->AddFirm(pFirm);
        }
    }
    void TearDown() override
    {
        m_steps.Uninstall();
        m_pDb.reset();
        TempDirTest::TearDown();
    }
    // The settings sheet with the shared-access page alone.
    int RunPage(CShareLogPg& page)
    {
        CPropertySheet sheet(QStringLiteral("Настройки"));
        sheet.AddPage(&page);
        return sheet.DoModal();
    }

    DialogSteps m_steps;
    std::unique_ptr<CGpsDb> m_pDb;
};

TEST_F(SharingTest, LocalModeEnablesOnlyTheModeButtonsAndTheTwoLabels)
{
    CShareLogPg page;
    page.SetDb(m_pDb.get());
    CShareLogPg::Values values;
    values.strOrgAccount = QStringLiteral("org");
    page.SetValues(values);
    m_steps.OnOpen([&](QDialog* pDlg) {
        const char* const enabled[] = {"local", "shared", "accountLabel", "passwordLabel"};
        const char* const disabled[] = {"account",  "password",     "create",         "authUser",         "accessRights",
                                         "userLogin", "userPassword", "userLoginLabel", "userPasswordLabel"};
        for (const char* n : enabled)
            EXPECT_TRUE(Ctrl<QWidget>(&page, n)->isEnabled()) << n;
        for (const char* n : disabled)
            EXPECT_FALSE(Ctrl<QWidget>(&page, n)->isEnabled()) << n;
        Ctrl<QRadioButton>(&page, "shared")->click();
        EXPECT_TRUE(WaitFor([&] { return Ctrl<QWidget>(&page, "account")->isEnabled(); }));
        EXPECT_TRUE(Ctrl<QWidget>(&page, "accessRights")->isEnabled());
        EXPECT_FALSE(Ctrl<QWidget>(&page, "userLogin")->isEnabled());
        Ctrl<QCheckBox>(&page, "authUser")->click();
        EXPECT_TRUE(WaitFor([&] { return Ctrl<QWidget>(&page, "userLogin")->isEnabled(); }));
        EXPECT_TRUE(Ctrl<QWidget>(&page, "userPasswordLabel")->isEnabled());
        EXPECT_EQ(Ctrl<QLineEdit>(&page, "userPassword")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Ctrl<QLineEdit>(&page, "password")->echoMode(), QLineEdit::Password);
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(RunPage(page), IDOK);
    EXPECT_TRUE(page.GetValues().bSharedAccount);
    EXPECT_TRUE(page.GetValues().bAuthUser);
    EXPECT_EQ(page.GetValues().strOrgAccount, QStringLiteral("org"));
}

TEST_F(SharingTest, NameAndPasswordChecksKeepTheDialogOpen)
{
    CGpsShareLogInfo info;
    info.EnsureBuiltInUsers();
    auto pUser = std::make_unique<CGpsShareUser>(2);
    pUser->m_strName = QStringLiteral("Петров");
    info.m_aUsers.push_back(std::move(pUser));
    struct Case
    {
        QString name, password, confirm;
        QString message;  // empty: accepted
    };
    const QString s100(100, QLatin1Char('n'));
    const QString s101(101, QLatin1Char('n'));
    const Case cases[] = {
        {QStringLiteral("   "), {}, {}, QStringLiteral("Имя учетной записи не указано")},
        {s101, {}, {}, QStringLiteral("Слишком длинное имя учетной записи (> 100)")},
        {QStringLiteral("Иванов"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Подтвержденный пароль не совпадает с заданным")},
        {QStringLiteral("Иванов"), s101, s101, QStringLiteral("Слишком длинный пароль (> 100)")},
        {QStringLiteral("пЕТРОВ"), {}, {}, QStringLiteral("Пользователь с таким именем уже существует")},
        {s100, s100, s100, {}},
        {QStringLiteral("  Сидоров "), QStringLiteral("x"), QStringLiteral("x"), {}},
    };
    for (const Case& c : cases)
    {
        m_steps.m_boxes.clear();
        CNewShareDlg dlg;
        dlg.SetShareInfo(&info);
        m_steps.OnOpen([&](QDialog* pDlg) {
            EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Создание нового пользователя"));
            SetText(Ctrl<QLineEdit>(pDlg, "account"), c.name);
            SetText(Ctrl<QLineEdit>(pDlg, "password"), c.password);
            SetText(Ctrl<QLineEdit>(pDlg, "confirm"), c.confirm);
            pDlg->accept();
            if (!c.message.isEmpty())
            {
                EXPECT_TRUE(pDlg->isVisible()) << c.message.toStdString();
                pDlg->reject();
            }
        });
        const int nResult = dlg.DoModal();
        if (c.message.isEmpty())
        {
            EXPECT_EQ(nResult, IDOK) << c.name.toStdString();
            EXPECT_TRUE(m_steps.m_boxes.isEmpty());
            EXPECT_EQ(dlg.GetValues().strName, c.name.trimmed());
        }
        else
        {
            EXPECT_EQ(nResult, IDCANCEL);
            EXPECT_EQ(m_steps.m_boxes, QStringList{c.message});
        }
    }
}

TEST_F(SharingTest, RightsPageDefaultsButtonsCellsUsersAndRules)
{
    CPropertySheet sheet(QStringLiteral("Настройки общего доступа"));
    CShareRightsPg page;
    page.SetDb(m_pDb.get());
    sheet.AddPage(&page);
    m_steps.OnOpen([&](QDialog* pDlg) {
        auto* pUsers = Ctrl<QTableWidget>(&page, "users");
        auto* pRights = Ctrl<QTableWidget>(&page, "rights");
        auto button = [&](const char* name) { return Ctrl<QPushButton>(&page, name); };
        // The built-in users were missing: inserted with every right for all groups.
        ASSERT_EQ(pUsers->rowCount(), 2);
        EXPECT_EQ(pUsers->item(0, 0)->text(), QStringLiteral("Анонимный пользователь"));
        EXPECT_EQ(pUsers->item(1, 0)->text(), QStringLiteral("Администратор"));
        ASSERT_EQ(pRights->rowCount(), 1);
        EXPECT_EQ(pRights->item(0, 0)->text(), QStringLiteral("Все группы ТС"));
        for (int c = 1; c <= 4; ++c)
            EXPECT_EQ(pRights->item(0, c)->checkState(), Qt::Checked) << c;
        // Headings and names whole, as shown.
        for (QTableWidget* pTable : {pUsers, pRights})
            for (int c = 0; c < pTable->columnCount(); ++c)
            {
                const QString title = pTable->horizontalHeaderItem(c)->text();
                EXPECT_GE(pTable->columnWidth(c), pTable->fontMetrics().horizontalAdvance(title) + 8) << title.toStdString();
            }
        EXPECT_GE(pUsers->columnWidth(0), pUsers->fontMetrics().horizontalAdvance(pUsers->item(0, 0)->text()) + 8);
        EXPECT_FALSE(button("deleteUser")->isEnabled());
        EXPECT_FALSE(button("changeUser")->isEnabled());
        EXPECT_TRUE(button("addUser")->isEnabled());
        EXPECT_TRUE(button("addRule")->isEnabled());
        EXPECT_FALSE(button("deleteRule")->isEnabled());

        // A cell clicked twice comes back; the group column changes nothing.
        ClickCell(pRights, 0, 2);
        EXPECT_EQ(pRights->item(0, 2)->checkState(), Qt::Unchecked);
        EXPECT_EQ(page.GetShareInfo().m_aUsers[0]->m_aRights[0].m_nRights, 15u - 2u);
        ClickCell(pRights, 0, 2);
        EXPECT_EQ(page.GetShareInfo().m_aUsers[0]->m_aRights[0].m_nRights, 15u);
        ClickCell(pRights, 0, 0);
        EXPECT_EQ(page.GetShareInfo().m_aUsers[0]->m_aRights[0].m_nRights, 15u);
        EXPECT_FALSE(button("deleteRule")->isEnabled());  // the rule for all groups stays

        ClickRow(pUsers, 1);
        EXPECT_FALSE(button("deleteUser")->isEnabled());
        EXPECT_TRUE(button("changeUser")->isEnabled());

        // A new user.
        m_steps.OnOpen([&](QDialog* pNew) {
            SetText(Ctrl<QLineEdit>(pNew, "account"), QStringLiteral("Диспетчер"));
            SetText(Ctrl<QLineEdit>(pNew, "password"), QStringLiteral("d1"));
            SetText(Ctrl<QLineEdit>(pNew, "confirm"), QStringLiteral("d1"));
            pNew->accept();
        });
        button("addUser")->click();
        ASSERT_EQ(pUsers->rowCount(), 3);
        EXPECT_EQ(pUsers->item(2, 0)->text(), QStringLiteral("Диспетчер"));
        EXPECT_EQ(pUsers->item(2, 1)->text(), QStringLiteral("******"));
        EXPECT_EQ(page.GetCurrentUser(), page.GetShareInfo().m_aUsers[2].get());
        EXPECT_TRUE(button("deleteUser")->isEnabled());

        // A rule for group 2, then removed again.
        m_steps.OnOpen([&](QDialog* pChoose) {
            auto* pList = Ctrl<QTableWidget>(pChoose, "groups");
            ASSERT_EQ(pList->rowCount(), 3);
            pChoose->accept();  // nothing selected: refused
            EXPECT_TRUE(pChoose->isVisible());
            pList->selectRow(1);
            pChoose->accept();
        });
        button("addRule")->click();
        ASSERT_EQ(pRights->rowCount(), 2);
        EXPECT_EQ(pRights->item(1, 0)->text(), QStringLiteral("Гараж 2"));
        EXPECT_TRUE(button("deleteRule")->isEnabled());
        button("deleteRule")->click();
        EXPECT_EQ(pRights->rowCount(), 1);
        EXPECT_EQ(page.GetCurrentUser()->m_aRights.size(), 1u);

        // The user goes.
        button("deleteUser")->click();
        EXPECT_EQ(pUsers->rowCount(), 2);
        EXPECT_EQ(page.GetShareInfo().m_aUsers.size(), 2u);
        EXPECT_EQ(page.GetCurrentUser(), nullptr);
        EXPECT_EQ(pRights->rowCount(), 0);
        EXPECT_FALSE(button("addRule")->isEnabled());
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(m_steps.m_boxes, QStringList{QStringLiteral("Выберите группу ТС, для которой нужно определить права доступа")});
}

TEST_F(SharingTest, RightsStayWithThePageAndTheAdministratorsPasswordGuardsThem)
{
    CGpsShareLogInfo live;
    live.EnsureBuiltInUsers();
    CShareLogPg page;
    page.SetDb(m_pDb.get());
    page.SetShareInfo(&live);
    CShareLogPg::Values values;
    values.bSharedAccount = true;
    page.SetValues(values);

    // 1: no administrator's password: one is set first (the name is fixed); the rights sheet is
    // cancelled, and nothing stays.
    // 2: the password is set, a right changed, OK: the change waits with the page.
    // 3: a wrong password ends with its message.
    m_steps.OnOpen([&](QDialog* pSheet) {
        auto* pRightsButton = Ctrl<QPushButton>(&page, "accessRights");
        m_steps.OnOpen([&](QDialog* pName) {
            EXPECT_FALSE(Ctrl<QLineEdit>(pName, "account")->isEnabled());
            EXPECT_EQ(Ctrl<QLineEdit>(pName, "account")->text(), QStringLiteral("Администратор"));
            SetText(Ctrl<QLineEdit>(pName, "password"), QStringLiteral("adm"));
            SetText(Ctrl<QLineEdit>(pName, "confirm"), QStringLiteral("adm"));
            pName->accept();
        });
        m_steps.OnOpen([&](QDialog* pRights) {
            auto* pPage = static_cast<CShareRightsPg*>(static_cast<CPropertySheet*>(pRights)->GetPage(0));
            ClickCell(Ctrl<QTableWidget>(pPage, "rights"), 0, 1);
            static_cast<CPropertySheet*>(pRights)->PressButton(PSBTN_CANCEL);
        });
        pRightsButton->click();
        EXPECT_EQ(page.GetEditedRights(), nullptr);

        m_steps.OnOpen([&](QDialog* pName) {
            SetText(Ctrl<QLineEdit>(pName, "password"), QStringLiteral("adm"));
            SetText(Ctrl<QLineEdit>(pName, "confirm"), QStringLiteral("adm"));
            pName->accept();
        });
        m_steps.OnOpen([&](QDialog* pRights) {
            auto* pPage = static_cast<CShareRightsPg*>(static_cast<CPropertySheet*>(pRights)->GetPage(0));
            ClickCell(Ctrl<QTableWidget>(pPage, "rights"), 0, 1);
            static_cast<CPropertySheet*>(pRights)->PressButton(PSBTN_OK);
        });
        pRightsButton->click();
        ASSERT_NE(page.GetEditedRights(), nullptr);
        EXPECT_EQ(page.GetEditedRights()->GetAdministrator()->m_strPassword, QStringLiteral("adm"));

        m_steps.OnOpen([&](QDialog* pAsk) {
            EXPECT_EQ(pAsk->windowTitle(), QStringLiteral("Введите пароль Администратора"));
            SetText(Ctrl<QLineEdit>(pAsk, "password"), QStringLiteral("ADM"));
            pAsk->accept();
        });
        pRightsButton->click();
        static_cast<CPropertySheet*>(pSheet)->PressButton(PSBTN_CANCEL);
    });
    ASSERT_EQ(RunPage(page), IDCANCEL);
    EXPECT_EQ(m_steps.m_boxes, QStringList{QStringLiteral("Пароль указан неверно.")});
    // The live settings saw nothing.
    EXPECT_TRUE(live.GetAdministrator()->m_strPassword.isEmpty());
    EXPECT_EQ(live.m_aUsers[0]->m_aRights[0].m_nRights, 15u);
    EXPECT_FALSE(live.m_bModified);
    EXPECT_EQ(page.GetEditedRights()->m_aUsers[0]->m_aRights[0].m_nRights, 14u);
}
