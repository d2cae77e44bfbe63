// The vehicle pages offscreen, driven through the test hook: the registration page's service
// check against the fake service (no call for an untouched password, the duplicate refused only
// after the service accepted), the password dialog's rules, the display defaults, the parameter
// checks and the transfer between node and pages in both directions.

#include "support/PageServiceSupport.h"

#include "account/GpsDbAccount.h"
#include "dialogs/ColourPicker.h"
#include "dialogs/RoverPages.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "support/StalledCallProbe.h"
#include "ui/ServiceWait.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>

using namespace page_test;

namespace {

// The test hook hands over a plain QDialog, so the cast both reaches the sheet's own methods and
// proves that the expected kind of window opened. gtest's ASSERT macros need a void function, so a
// wrong window is only recorded as a failure here and null goes back to the caller.
CPropertySheet* Sheet(QDialog* pDlg)
{
    auto* p = qobject_cast<CPropertySheet*>(pDlg);
    EXPECT_NE(p, nullptr);
    return p;
}

// Builds a vehicle node that belongs to no group yet; the caller sets m_pParent where it matters.
// The password is the same "secret" that the tests register with the fake service, so a page
// filled from this node starts with a password the service accepts.
std::unique_ptr<CGpsRoverInfo> MakeRover(uint32_t nId, const QString& name, COLORREF cr = 0x123456)
{
    auto p = std::make_unique<CGpsRoverInfo>();
    p->m_nID = nId;
    p->m_strName = name;
    p->m_crColor = cr;
    p->m_strPassword = QStringLiteral("secret");
    return p;
}

}  // namespace

// The tests share one pattern. DoModal blocks until the dialog closes, so the actions are queued
// with OnOpen beforehand and run inside that call. Handlers are taken in the order the dialogs
// open, one for each, and a handler has to leave its dialog closed, by an accepted OK or by
// Cancel, or DoModal would not return. Values are then read back from the page, or from a node
// through StoreRoverPages.
class RoverPagesTest : public PageServiceTest
{
protected:
    // One vehicle group holding vehicle 1001 and one tracker group holding tracker 2002.
    void AddGroups()
    {
        // The groups are created with plain new, handed to the database and not deleted here.
        // Their nodes are held by unique_ptr inside the group, so tests work with the raw pointer
        // that FindRover returns.
        auto* pFirm = new CGpsFirmInfo;
        pFirm->m_nID = 1;
        pFirm->m_strName = QStringLiteral("Группа");
        auto pRover = MakeRover(1001, QStringLiteral("Грузовик"));
        // The back pointer has to be set before the move on the next line, which leaves pRover
        // null.
        pRover->m_pParent = pFirm;
        pFirm->m_aRovers.push_back(std::move(pRover));
        m_pDb->AddFirm(pFirm);
        auto* pSet = new CGpsPhoneSet;
        pSet->m_nID = 2;
        pSet->m_strName = QStringLiteral("Телефоны");
        auto pPhone = std::make_unique<CGpsPhoneInfo>();
        pPhone->m_nID = 2002;
        pPhone->m_strName = QStringLiteral("Курьер");
        pPhone->m_pParent = pSet;
        pSet->m_aRovers.push_back(std::move(pPhone));
        m_pDb->AddPhoneSet(pSet);
    }

    // A vehicle's properties sheet holding its registration page, filled from the node.
    struct CRegSheet
    {
        // The order is database, node, values, and only then the page joins the sheet, so the
        // controls are first shown with the node's data. The two null arguments stand for the
        // display and parameter pages, which this sheet does not have.
        CRegSheet(CGpsDb* pDb, CGpsRoverInfo* pRover)
        {
            reg.SetDb(pDb);
            reg.SetNode(pRover);
            LoadRoverPages(*pRover, &reg, nullptr, nullptr);
            sheet.AddPage(&reg);
        }
        CPropertySheet sheet{QStringLiteral("Транспортное средство")};
        CRegRoverPg reg;
    };

    // The vehicle's sheet with its registration page, where "Изменить пароль..." changes
    // "secret" to "новый1"; afterOk (when given) runs in the password dialog after its OK, and
    // the page then shows "новый1". The sheet is cancelled; its answer.
    int ChangePasswordOnThePage(CGpsRoverInfo* pRover, const std::function<void(QDialog*)>& afterOk = {})
    {
        // Two dialogs open here, one inside the other, so two handlers are queued: the first
        // serves the sheet, the second the password dialog that the button opens. Swapping the two
        // OnOpen calls would give each dialog the wrong handler.
        CRegSheet regSheet(m_pDb.get(), pRover);
        CRegRoverPg& reg = regSheet.reg;
        OnOpen([&](QDialog* pDlg) {
            // This click returns only when the password dialog has closed, so the second handler
            // runs completely inside it and the next line already sees the page's final text.
            Find<QPushButton>(&reg, "changePassword")->click();
            EXPECT_EQ(Find<QLineEdit>(&reg, "password")->text(), QStringLiteral("новый1"));
            Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        OnOpen([&](QDialog* pDlg) {
            auto* pPsw = qobject_cast<CNewPswDlg*>(pDlg);
            // A failed ASSERT leaves only this lambda, not the test that called the helper.
            ASSERT_NE(pPsw, nullptr);
            EXPECT_EQ(pPsw->GetId(), pRover->m_nID);
            Find<QLineEdit>(pDlg, "oldPassword")->setText(QStringLiteral("secret"));
            Find<QLineEdit>(pDlg, "newPassword")->setText(QStringLiteral("новый1"));
            Find<QLineEdit>(pDlg, "confirmPassword")->setText(QStringLiteral("новый1"));
            // The whole exchange with the service happens inside this click. After a success the
            // dialog has closed by the time it returns; when no answer came it is still open, and
            // afterOk has to close it.
            Find<QPushButton>(pDlg, "btnOK")->click();
            if (afterOk)
                afterOk(pDlg);
        });
        // The sheet and page are destroyed on return, so callers can judge the change only by the
        // node and the service.
        return regSheet.sheet.DoModal();
    }
};

// The node is never stored back, so each round starts again from "secret". The third round repeats
// the first to show that a refusal in between leaves nothing behind that would force a call for an
// unchanged password.
TEST_F(RoverPagesTest, UntouchedPasswordMakesNoCallAndOneChangedCharacterMakesOne)
{
    AddTracker(1001, "secret");
    AddGroups();
    CGpsRoverInfo* pRover = m_pDb->FindRover(1001);
    ASSERT_NE(pRover, nullptr);

    for (const QString& typed : {QStringLiteral("secret"), QStringLiteral("secreT"), QStringLiteral("secret")})
    {
        // The counter runs on through the rounds, so each one measures against its own starting
        // point.
        const size_t nBefore = RequestCount();
        CRegSheet regSheet(m_pDb.get(), pRover);
        CRegRoverPg& reg = regSheet.reg;
        CPropertySheet& sheet = regSheet.sheet;
        OnOpen([&](QDialog* pDlg) {
            EXPECT_FALSE(Find<QLineEdit>(&reg, "id")->isEnabled());
            EXPECT_TRUE(Find<QPushButton>(&reg, "changePassword")->isEnabled());
            Find<QLineEdit>(&reg, "password")->setText(typed);
            Sheet(pDlg)->PressButton(PSBTN_OK);
            // An accepted OK has already hidden the sheet. A refused one leaves it open, and
            // without this Cancel DoModal would never return. The result therefore tells the two
            // apart: IDOK for accepted, IDCANCEL for refused.
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        if (typed == QStringLiteral("secret"))
        {
            EXPECT_EQ(nResult, IDOK);
            EXPECT_EQ(RequestCount(), nBefore);
        }
        else
        {
            // The wrong password: one question, the service's refusal, the page stays.
            EXPECT_EQ(nResult, IDCANCEL);
            EXPECT_EQ(RequestCount(), nBefore + 1);
            EXPECT_EQ(LastRequest()["summary"]["items"], nlohmann::json::array({{1001, 0x67ccc82du}}));
            EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Неправильный идентификатор или пароль")});
            // The refusal is told in the message box alone; no progress or success text may remain
            // on the page.
            EXPECT_TRUE(Find<QLabel>(&reg, "status")->text().isEmpty());
            m_pScript->ClearBoxes();
        }
    }
}

// The ids are chosen so that each one stops at a different step. 0 is refused with no request.
// 1001 and 2002 have the right password but are already in the groups, so they cost one request
// and are refused afterwards. 3003 is known to the service but is in no group, so it passes.
TEST_F(RoverPagesTest, NewTrackerIdIsCheckedZeroFirstThenTheServiceThenTheDuplicate)
{
    AddTracker(1001, "secret");
    AddTracker(2002, "secret", "phone");
    AddTracker(3003, "secret");
    AddGroups();
    struct Case
    {
        QString id;
        bool bVehicle;
        int nRequests;
        QString message;  // empty: accepted
    };
    const Case cases[] = {
        {QStringLiteral("0"), true, 0, QStringLiteral("Идентификатор GPS-GSM модуля не указан")},
        {QStringLiteral("1001"), true, 1, QStringLiteral("Транспортное средство с идентификатором 1001 уже отслеживается.")},
        {QStringLiteral("2002"), false, 1, QStringLiteral("Телефон с идентификатором 2002 уже отслеживается.")},
        {QStringLiteral("3003"), true, 1, QString()},
    };
    for (const Case& c : cases)
    {
        m_pScript->ClearBoxes();
        const size_t nBefore = RequestCount();
        CPropertySheet sheet(QStringLiteral("Новое транспортное средство"));
        CRegRoverPg reg;
        reg.SetDb(m_pDb.get());
        reg.SetNew();
        CRegRoverPg::Values values;
        // The kind decides the wording of the duplicate message: vehicle 1001 gets the
        // "Транспортное средство" text, tracker 2002 the "Телефон" one.
        values.bVehicle = c.bVehicle;
        reg.SetValues(values);
        sheet.AddPage(&reg);
        QString status;
        OnOpen([&](QDialog* pDlg) {
            EXPECT_TRUE(Find<QLineEdit>(&reg, "id")->isEnabled());
            EXPECT_FALSE(Find<QPushButton>(&reg, "changePassword")->isEnabled());
            Find<QLineEdit>(&reg, "id")->setText(c.id);
            Find<QLineEdit>(&reg, "password")->setText(QStringLiteral("secret"));
            Sheet(pDlg)->PressButton(PSBTN_OK);
            // Read while the handler still runs, straight after OK and before a refused sheet is
            // cancelled, so it is the text that the check itself left.
            status = Find<QLabel>(&reg, "status")->text();
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        EXPECT_EQ(RequestCount(), nBefore + size_t(c.nRequests)) << c.id.toStdString();
        if (c.message.isEmpty())
        {
            EXPECT_EQ(nResult, IDOK);
            EXPECT_TRUE(Boxes().isEmpty());
            // The id was typed into the control only, so finding it in the values shows that the
            // accepted OK moved the controls' contents into the page.
            EXPECT_EQ(reg.GetValues().nId, 3003u);
            EXPECT_EQ(status, QStringLiteral("Регистрация прошла успешно."));
        }
        else
        {
            EXPECT_EQ(nResult, IDCANCEL) << c.id.toStdString();
            EXPECT_EQ(Boxes(), QStringList{c.message});
        }
    }
}

// The function given to SetNew lets the page's owner turn an id down: true means refuse. Id 2002
// is also in the tracker group, but here the answer comes from the owner's function, which records
// what it was asked.
TEST_F(RoverPagesTest, RefusalOfTheOtherKindComesFromTheOwnersTest)
{
    AddTracker(2002, "secret");
    AddGroups();
    CPropertySheet sheet(QStringLiteral("Новое транспортное средство"));
    CRegRoverPg reg;
    reg.SetDb(m_pDb.get());
    QList<uint32_t> asked;
    reg.SetNew([&](uint32_t nId) {
        asked << nId;
        return true;
    });
    sheet.AddPage(&reg);
    OnOpen([&](QDialog* pDlg) {
        Find<QLineEdit>(&reg, "id")->setText(QStringLiteral("2002"));
        Find<QLineEdit>(&reg, "password")->setText(QStringLiteral("secret"));
        Sheet(pDlg)->PressButton(PSBTN_OK);
        // The service knows 2002 with this password, so what keeps the sheet open is the owner's
        // answer.
        EXPECT_TRUE(pDlg->isVisible());
        Sheet(pDlg)->PressButton(PSBTN_CANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // Exact equality checks two things: the function received the typed id, and it was called just
    // once for one OK.
    EXPECT_EQ(asked, QList<uint32_t>{2002});
}

// Each case passes the rules before the one it is meant to break. Spaces alone trim to nothing and
// get the "empty" message, although they are also shorter than 3. " ab " trims to 2 characters and
// matches its confirmation, so only the length can be at fault. The two accepted cases show that
// both fields are compared after trimming: " abc " equals "abc", and 30 letters followed by two
// spaces still count as 30.
TEST_F(RoverPagesTest, PasswordDialogRulesInOrder)
{
    AddTracker(1001, "secret");
    struct Case
    {
        QString newPassword;
        QString confirm;
        QString message;  // the first box
        bool bChanged;
    };
    // The two sides of the upper limit: 30 characters are accepted, 31 are refused.
    const QString p30(30, QLatin1Char('a')), p31(31, QLatin1Char('b'));
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("   "), QStringLiteral("Пароль не может быть пустым!"), false},
        {QStringLiteral(" ab "), QStringLiteral("ab"), QStringLiteral("Длина пароля не может быть меньше 3-х символов"), false},
        {QStringLiteral("abc"), QStringLiteral("abd"), QStringLiteral("Пароль не подтвержден."), false},
        {p31, p31, QStringLiteral("Длина пароля не может быть больше 30 символов"), false},
        {QStringLiteral(" abc "), QStringLiteral("abc"), QStringLiteral("Пароль успешно изменен"), true},
        {p30, p30 + QStringLiteral("  "), QStringLiteral("Пароль успешно изменен"), true},
    };
    // The accepted cases really change the password in the fake, so the old password must follow:
    // "secret" up to the fifth case, "abc" for the sixth. A new accepted case shifts it for those
    // after it.
    QString current = QStringLiteral("secret");
    for (const Case& c : cases)
    {
        m_pScript->ClearBoxes();
        const size_t nBefore = RequestCount();
        CNewPswDlg dlg(m_pDb.get(), 1001, true);
        OnOpen([&](QDialog* pDlg) {
            Find<QLineEdit>(pDlg, "oldPassword")->setText(current);
            Find<QLineEdit>(pDlg, "newPassword")->setText(c.newPassword);
            Find<QLineEdit>(pDlg, "confirmPassword")->setText(c.confirm);
            Find<QPushButton>(pDlg, "btnOK")->click();
            // The handler's pDlg and dlg are the same dialog, ended here after a refusal so that
            // DoModal returns.
            if (pDlg->isVisible())
                dlg.EndDialog(IDCANCEL);
        });
        const int nResult = dlg.DoModal();
        ASSERT_FALSE(Boxes().isEmpty()) << c.newPassword.toStdString();
        EXPECT_EQ(Boxes().front(), c.message);
        EXPECT_EQ(nResult, c.bChanged ? IDOK : IDCANCEL);
        // The rules are checked before anything is sent: a refusal costs no request, a change
        // exactly one.
        EXPECT_EQ(RequestCount(), nBefore + (c.bChanged ? 1 : 0));
        if (c.bChanged)
        {
            // The dialog gives back the trimmed password, the same form in which the service now
            // holds it, so a caller can store it as it is.
            current = c.newPassword.trimmed();
            EXPECT_EQ(dlg.GetNewPassword(), current);
            QString error;
            // Logging in with the new password proves that the service changed it, not merely that
            // the dialog said so. nBefore is taken anew in each round, so whatever this check
            // sends is not counted against the next case.
            EXPECT_TRUE(CheckTrackerLogin(error, 1001, current, m_pDb.get(), true));
        }
    }
}

// StoreRoverPages is not called and the sheet ends with IDCANCEL, so the new password can have
// reached the node only through the page itself, at the moment of the change. Otherwise the node
// would keep a password that the service no longer accepts.
TEST_F(RoverPagesTest, PasswordChangedFromThePageReachesTheNodeAtOnceEvenIfTheSheetIsCancelled)
{
    AddTracker(1001, "secret");
    AddGroups();
    CGpsRoverInfo* pRover = m_pDb->FindRover(1001);
    ASSERT_NE(pRover, nullptr);
    EXPECT_EQ(ChangePasswordOnThePage(pRover), IDCANCEL);
    EXPECT_EQ(pRover->m_strPassword, QStringLiteral("новый1"));
    QString error;
    EXPECT_TRUE(CheckTrackerLogin(error, 1001, QStringLiteral("новый1"), m_pDb.get(), true));
}

// The fake holds back its answer to the change it has made: once the request is out the wait
// offers no Cancel, the call's time-out says that the change may have been made, and when the
// dialog is closed the page asks the service which password it holds.
TEST_F(RoverPagesTest, AChangeWithoutAnAnswerOffersNoCancelSaysSoAndIsReadBackAfterTheDialog)
{
    AddTracker(1001, "secret");
    AddGroups();
    CGpsRoverInfo* pRover = m_pDb->FindRover(1001);
    ASSERT_NE(pRover, nullptr);
    // The time-out of 3 seconds is far below the 60 seconds of the stall set up next, so the call
    // ends by its own time-out and not by a late answer. The session must be changed before it is
    // handed to the database again.
    m_session.nTransferTimeoutMs = 3000;
    m_pDb->SetInetSession(m_session);
    s_fake->Fault("stall", {{"method", "GisPipe3"}, {"seconds", 60}});
    // Created before the dialogs run, so that it is in place when the request goes out during the
    // nested call. Its flags are read only after the helper has returned.
    CStalledCallProbe probe(CStalledCallProbe::write, CStalledCallProbe::FakeHolds(*s_fake));
    const int nResult = ChangePasswordOnThePage(pRover, [&](QDialog* pDlg) {
        // No answer is not a success, so the dialog must still be open here, with the time-out
        // message as the only box.
        EXPECT_TRUE(pDlg->isVisible());
        EXPECT_EQ(Boxes(), QStringList{c_strNoServiceAnswer});
        // Nothing answered yet: the node keeps what it had.
        EXPECT_EQ(pRover->m_strPassword, QStringLiteral("secret"));
        // Closing the dialog is what starts the read-back. The helper then expects the page to
        // show "новый1", so the page must take the new password even though this dialog was
        // cancelled.
        Find<QPushButton>(pDlg, "btnCancel")->click();
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_TRUE(probe.m_bPressed);
    EXPECT_TRUE(probe.m_bCancelGrey);
    // Still the one message from the time-out: reading the password back adds no box of its own.
    EXPECT_EQ(Boxes(), QStringList{c_strNoServiceAnswer});
    // The service took the new password, and the node holds it now.
    EXPECT_EQ(pRover->m_strPassword, QStringLiteral("новый1"));
    QString error;
    EXPECT_TRUE(CheckTrackerLogin(error, 1001, QStringLiteral("новый1"), m_pDb.get(), true));
}

// The second argument of SetNode withholds the right to change the password. No tracker is
// registered with the fake, because the sheet is only opened and cancelled and no login is needed.
TEST_F(RoverPagesTest, WithoutTheRightToChangeThePasswordButtonIsDisabled)
{
    AddGroups();
    CPropertySheet sheet(QStringLiteral("Транспортное средство"));
    CRegRoverPg reg;
    reg.SetDb(m_pDb.get());
    reg.SetNode(m_pDb->FindRover(1001), false);
    sheet.AddPage(&reg);
    OnOpen([&](QDialog* pDlg) {
        EXPECT_FALSE(Find<QPushButton>(&reg, "changePassword")->isEnabled());
        Sheet(pDlg)->PressButton(PSBTN_CANCEL);
    });
    sheet.DoModal();
}

// White, 0xFFFFFF, stands for a colour not yet chosen and is replaced; any other colour, such as
// 0x00FF00, is kept. An empty name becomes "ТС" or "ТП", by kind, and the id; a given name stays.
// Name and colour are decided separately: the third case keeps its name and still gets a colour.
TEST_F(RoverPagesTest, SetDefaultsNamesAndColoursANewNode)
{
    struct Case
    {
        bool bVehicle;
        QString name;
        COLORREF cr;
        int nInGroup;  // nodes in the group, the new one counted
        QString wantName;
        COLORREF wantColour;
    };
    const Case cases[] = {
        {true, QString(), 0xFFFFFF, 1, QStringLiteral("ТС 4242"), 0},
        {false, QString(), 0xFFFFFF, 1, QStringLiteral("ТП 4242"), 0},
        {true, QStringLiteral("Мой"), 0xFFFFFF, 3, QStringLiteral("Мой"), 0x123456},
        {true, QString(), 0x00FF00, 3, QStringLiteral("ТС 4242"), 0x00FF00},
    };
    for (const Case& c : cases)
    {
        CGpsFirmInfo group;
        // The first node alone has 0x123456, so the third case shows that the colour comes from
        // the first node and not from a later one. With one node in the group, that node is the
        // new one itself and there is nobody to copy from, so the result is black (0) and not
        // 0x123456.
        for (int i = 0; i < c.nInGroup; i++)
            group.m_aRovers.push_back(MakeRover(uint32_t(10 + i), QStringLiteral("x"), i == 0 ? 0x123456 : 0x654321));
        CRoverNamePg page;
        CRoverNamePg::Values values;
        values.bVehicle = c.bVehicle;
        values.strName = c.name;
        values.crColour = c.cr;
        page.SetValues(values);
        page.SetDefaults(4242, &group);
        EXPECT_EQ(page.GetValues().strName, c.wantName);
        EXPECT_EQ(page.GetValues().crColour, c.wantColour);
    }
}

TEST_F(RoverPagesTest, ShownEpochsBelowOneAreStoredAsOne)
{
    // 1 is the lowest value that is kept as typed; 0 and -5 are raised to it, and 9 passes
    // unchanged. The low values are not refused: the sheet must still close with IDOK.
    for (const auto& c : {std::pair{"0", 1}, std::pair{"-5", 1}, std::pair{"1", 1}, std::pair{"9", 9}})
    {
        const char* const typed = c.first;
        const int stored = c.second;
        CPropertySheet sheet(QStringLiteral("Отображение"));
        CRoverNamePg page;
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            Find<QLineEdit>(&page, "showEpochs")->setText(QLatin1String(typed));
            Sheet(pDlg)->PressButton(PSBTN_OK);
        });
        ASSERT_EQ(sheet.DoModal(), IDOK);
        CGpsRoverInfo rover;
        // A null page is left out of the transfer, so only the display page writes to this node.
        StoreRoverPages(rover, nullptr, &page, nullptr);
        EXPECT_EQ(rover.m_nShowEpochs, stored) << typed;
    }
}

TEST_F(RoverPagesTest, ParameterChecksRefuseWithTheirMessages)
{
    struct Case
    {
        bool bWatch;
        QString speed;
        bool bAuto;
        QString tank;
        QString fil;
        QString dis;
        QString message;  // empty: accepted
    };
    const QString bad = QStringLiteral("Минимальный детектируемый объем заправки/слива задан неверно. Его величина должна "
                                       "быть в пределах от 0 до 100% от объема бака.");
    // A field is checked only while its checkbox makes it matter: the speed when watched, the tank
    // volume when not automatic. Text with no number in it counts as missing, while "90,5 км"
    // passes with its decimal comma and trailing unit. For the tank 32767, the largest signed
    // 16-bit value, is accepted and 40000 refused. The percents include 100 but not 100.5 or -1,
    // and both of them share one message.
    const Case cases[] = {
        {true, QString(), true, QString(), "15", "17", QStringLiteral("Максимальная скорость не задана")},
        {true, QStringLiteral("abc"), true, QString(), "15", "17", QStringLiteral("Максимальная скорость не задана")},
        {true, QStringLiteral("90,5 км"), true, QString(), "15", "17", QString()},
        {false, QString(), true, QString(), "15", "17", QString()},
        {false, QString(), false, QString(), "15", "17", QStringLiteral("Объем топливного бака не задан")},
        {false, QString(), false, QStringLiteral("400"), "15", "17", QString()},
        {false, QString(), false, QStringLiteral("40000"), "15", "17", QStringLiteral("Объем топливного бака задан неверно")},
        {false, QString(), false, QStringLiteral("32767"), "15", "17", QString()},
        {false, QString(), true, QString(), "100", "17", QString()},
        {false, QString(), true, QString(), "100.5", "17", bad},
        {false, QString(), true, QString(), "15", "-1", bad},
    };
    for (const Case& c : cases)
    {
        m_pScript->ClearBoxes();
        CPropertySheet sheet(QStringLiteral("Параметры"));
        CRoverParamsPg page;
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            Find<QCheckBox>(&page, "watchSpeed")->setChecked(c.bWatch);
            // setText also works on a disabled field, so the texts can be set whatever the
            // checkboxes have just enabled or disabled.
            Find<QLineEdit>(&page, "maxSpeed")->setText(c.speed);
            Find<QCheckBox>(&page, "tankAuto")->setChecked(c.bAuto);
            Find<QLineEdit>(&page, "tankVolume")->setText(c.tank);
            Find<QLineEdit>(&page, "minFill")->setText(c.fil);
            Find<QLineEdit>(&page, "minDrain")->setText(c.dis);
            Sheet(pDlg)->PressButton(PSBTN_OK);
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        // Names the failing case in the output, since all cases run through the same lines.
        const std::string what = (c.speed + "|" + c.tank + "|" + c.fil + "|" + c.dis).toStdString();
        if (c.message.isEmpty())
        {
            EXPECT_EQ(nResult, IDOK) << what;
            EXPECT_TRUE(Boxes().isEmpty()) << what;
        }
        else
        {
            EXPECT_EQ(nResult, IDCANCEL) << what;
            EXPECT_EQ(Boxes(), QStringList{c.message}) << what;
        }
    }
}

TEST_F(RoverPagesTest, LitreStaticsAndEnablingFollowTheControls)
{
    CPropertySheet sheet(QStringLiteral("Параметры"));
    CRoverParamsPg page;
    CRoverParamsPg::Values values;
    // The volume is entered by hand here, which makes it editable and gives the litre labels a
    // base to count from.
    values.bTankVolumeAuto = false;
    values.dTankVolume = 400;
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* pTankVolume = Find<QLineEdit>(&page, "tankVolume");
        auto* pMinFil = Find<QLineEdit>(&page, "minFill");
        auto* pMinFilLitres = Find<QLabel>(&page, "minFillLitres");
        auto* pMinDisLitres = Find<QLabel>(&page, "minDrainLitres");
        auto* pMaxSpeed = Find<QLineEdit>(&page, "maxSpeed");
        auto* pRoundStep = Find<QLineEdit>(&page, "roundStep");
        EXPECT_EQ(pTankVolume->text(), QStringLiteral("400"));
        EXPECT_EQ(pMinFilLitres->text(), QStringLiteral("60 литров"));  // 400 l x 15 %
        EXPECT_EQ(pMinDisLitres->text(), QStringLiteral("68 литров"));  // 400 l x 17 %
        // The label follows each edit at once: 400 l x 2.5 % = 10. The comma is read as a decimal
        // separator; read as the end of the number it would give 8.
        pMinFil->setText(QStringLiteral("2,5"));
        EXPECT_EQ(pMinFilLitres->text(), QStringLiteral("10 литров"));
        // Without a tank volume there is nothing to take a percentage of, so both labels go empty
        // and do not show 0.
        pTankVolume->clear();
        EXPECT_TRUE(pMinFilLitres->text().isEmpty());
        EXPECT_TRUE(pMinDisLitres->text().isEmpty());

        // The starting state: speeding is not watched and rounding is off, so their fields are
        // grey, while the volume is open because it is not automatic.
        EXPECT_FALSE(pMaxSpeed->isEnabled());
        EXPECT_TRUE(pTankVolume->isEnabled());
        EXPECT_FALSE(pRoundStep->isEnabled());
        Find<QCheckBox>(&page, "watchSpeed")->click();
        Find<QCheckBox>(&page, "roundFills")->click();
        // Polled, not checked directly after the clicks, so the test does not depend on the
        // enabling being finished when click() returns.
        EXPECT_TRUE(WaitFor([&] { return pMaxSpeed->isEnabled() && pRoundStep->isEnabled(); }));
        // This click switches detection off, and that overrides the other boxes: the volume and
        // the rounding step go grey although the volume is still manual and rounding was just
        // switched on. Only the first field is waited for, so the rest must change in the same
        // pass.
        Find<QCheckBox>(&page, "detectFuel")->click();
        EXPECT_TRUE(WaitFor([&] { return !pMinFil->isEnabled(); }));
        EXPECT_FALSE(pTankVolume->isEnabled());
        EXPECT_FALSE(pRoundStep->isEnabled());
        EXPECT_FALSE(Find<QCheckBox>(&page, "tankAuto")->isEnabled());
        Sheet(pDlg)->PressButton(PSBTN_CANCEL);
    });
    sheet.DoModal();
}

TEST_F(RoverPagesTest, TransferTableBothWays)
{
    // The fields get values that differ from one another where possible, so that two swapped in
    // the transfer would show. The node keeps percents in tenths and engine hours in seconds, the
    // pages whole units: 23 becomes 2.3 % and 5400 becomes 1.5 h.
    CGpsRoverInfo rover;
    rover.m_nID = 77;
    rover.m_strPassword = QStringLiteral("pw");
    rover.m_strName = QStringLiteral("Кран");
    rover.m_strComment = QStringLiteral("заметка");
    rover.m_crColor = 0x00AABB;
    rover.m_nShowEpochs = 12;
    rover.m_nMaxEpochInterval = 45;
    rover.m_dMaxSpeed = 90;
    rover.m_dRunCorrection = -2.5;
    rover.m_wMinFilPerc = 23;
    rover.m_wMinDisPerc = 170;
    rover.m_nTankVolume = 400;
    rover.m_bDetectFuelBreaks = 1;
    rover.m_bTankVolumeAuto = 0;
    rover.m_bDetectDisOnStop = 0;
    rover.m_bRoundFills = 1;
    rover.m_wRoundFillsUpTo = 7;
    rover.m_nEngineHoursCorrection = 5400;

    CRegRoverPg reg;
    CRoverNamePg name;
    CRoverParamsPg params;
    LoadRoverPages(rover, &reg, &name, &params);
    EXPECT_EQ(reg.GetValues().nId, 77u);
    EXPECT_EQ(name.GetValues().nShowEpochs, 12);
    // Only the limit of 90 was put in the node; the page derives the checkbox from it.
    EXPECT_TRUE(params.GetValues().bWatchSpeed);
    EXPECT_DOUBLE_EQ(params.GetValues().dMinFilPerc, 2.3);
    EXPECT_DOUBLE_EQ(params.GetValues().dEngineHoursCorrection, 1.5);

    // Through a sheet run, untouched: every field comes back as it was.
    CPropertySheet sheet(QStringLiteral("Транспортное средство"));
    // The registration page stays out of the sheet, so its values go straight from load to store;
    // the other two pass through their controls.
    sheet.AddPage(&name);
    sheet.AddPage(&params);
    OnOpen([&](QDialog* pDlg) {
        // Opening the parameter page makes its numbers go through text and back: 90 is shown as
        // "90.0", and OK has to parse it again without loss.
        ASSERT_TRUE(Sheet(pDlg)->SetActivePage(1));
        EXPECT_EQ(Find<QLineEdit>(&params, "maxSpeed")->text(), QStringLiteral("90.0"));
        EXPECT_EQ(Find<QLineEdit>(&params, "minFill")->text(), QStringLiteral("2.3"));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    CGpsRoverInfo back;
    // Set to the opposite of the source, so that the 1 expected below can come only from the
    // transfer.
    back.m_bRoundFills = 0;
    StoreRoverPages(back, &reg, &name, &params);
    EXPECT_EQ(back.m_nID, 77u);
    EXPECT_EQ(back.m_strPassword, QStringLiteral("pw"));
    EXPECT_EQ(back.m_strName, QStringLiteral("Кран"));
    EXPECT_EQ(back.m_strComment, QStringLiteral("заметка"));
    EXPECT_EQ(back.m_crColor, 0x00AABBu);
    EXPECT_EQ(back.m_nShowEpochs, 12);
    EXPECT_EQ(back.m_nMaxEpochInterval, 45);
    EXPECT_DOUBLE_EQ(back.m_dMaxSpeed, 90);
    EXPECT_DOUBLE_EQ(back.m_dRunCorrection, -2.5);
    EXPECT_EQ(back.m_wMinFilPerc, 23);  // 2.3 % stays 23 tenths
    EXPECT_EQ(back.m_wMinDisPerc, 170);
    EXPECT_EQ(back.m_nTankVolume, 400);
    EXPECT_EQ(back.m_bDetectFuelBreaks, 1);
    EXPECT_EQ(back.m_bTankVolumeAuto, 0);
    EXPECT_EQ(back.m_bDetectDisOnStop, 0);
    EXPECT_EQ(back.m_bRoundFills, 1);
    EXPECT_EQ(back.m_wRoundFillsUpTo, 7);
    EXPECT_EQ(back.m_nEngineHoursCorrection, 5400);

    // Speeding not watched stores NaN; the percent is truncated to tenths, the hours rounded to seconds.
    CRoverParamsPg::Values changed = params.GetValues();
    changed.bWatchSpeed = false;
    // 4.57 % is 45.7 tenths and is stored as 45; rounding would give 46. Half an hour is 1800
    // seconds.
    changed.dMinFilPerc = 4.57;
    changed.dEngineHoursCorrection = 0.5;
    // NaN stands for a volume that was not given and is stored as 0, whereas an unwatched speed
    // stays NaN in the node.
    changed.dTankVolume = std::nan("");
    params.SetValues(changed);
    StoreRoverPages(back, nullptr, nullptr, &params);
    // NaN is unequal even to itself, so an ordinary comparison would fail here.
    EXPECT_TRUE(std::isnan(back.m_dMaxSpeed));
    EXPECT_EQ(back.m_wMinFilPerc, 45);
    EXPECT_EQ(back.m_nEngineHoursCorrection, 1800);
    EXPECT_EQ(back.m_nTankVolume, 0);
}

TEST_F(RoverPagesTest, EngineHoursCorrectionSurvivesThreeOksOfEitherSign)
{
    // Each stored value goes through three properties sheets in a row, once with "Параметры"
    // never opened and once with it opened; it must come back to the second.
    for (const int32_t nSeconds : {-3600, -9000, 0, 5400, -3601, 7})
    {
        for (const bool bOpenParams : {false, true})
        {
            // The node lives outside the loop of OKs, so each round loads what the last one stored
            // and a small loss would add up. The pages and the sheet are new each time, as when
            // the properties are opened again.
            CGpsRoverInfo rover;
            rover.m_nEngineHoursCorrection = nSeconds;
            for (int nOk = 1; nOk <= 3; nOk++)
            {
                CRoverNamePg name;
                CRoverParamsPg params;
                LoadRoverPages(rover, nullptr, &name, &params);
                CPropertySheet sheet(QStringLiteral("Транспортное средство"));
                sheet.AddPage(&name);
                sheet.AddPage(&params);
                OnOpen([&](QDialog* pDlg) {
                    if (bOpenParams)
                    {
                        // Once this page is opened, the hours pass through its edit field as text;
                        // when it is not, they must survive in the page's values alone.
                        ASSERT_TRUE(Sheet(pDlg)->SetActivePage(1));
                    }
                    Sheet(pDlg)->PressButton(PSBTN_OK);
                });
                ASSERT_EQ(sheet.DoModal(), IDOK);
                StoreRoverPages(rover, nullptr, &name, &params);
                EXPECT_EQ(rover.m_nEngineHoursCorrection, nSeconds)
                    << nSeconds << (bOpenParams ? " opened" : " not opened") << ", OK " << nOk;
            }
        }
    }
}

TEST_F(RoverPagesTest, TypedEngineHoursAreStoredAsTyped)
{
    struct Case
    {
        const char* typed;
        int32_t nStored;
        bool bRefused;
    };
    // Hours are multiplied by 3600 and must fit a signed 32-bit number of seconds, at most
    // 2147483647. 596523 h gives 2147482800 and fits; 600000 h gives 2160000000 and is refused,
    // with either sign. -0.0002778 h is -1.00008 s and is stored as -1.
    const Case cases[] = {
        {"-2.5", -9000, false}, {"-1", -3600, false}, {"1.5", 5400, false}, {"0", 0, false},
        {"-0.0002778", -1, false}, {"596523", 2147482800, false}, {"600000", 0, true}, {"-600000", 0, true},
    };
    for (const Case& c : cases)
    {
        m_pScript->ClearBoxes();
        CPropertySheet sheet(QStringLiteral("Параметры"));
        CRoverParamsPg page;
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            Find<QLineEdit>(&page, "engineHours")->setText(QLatin1String(c.typed));
            Sheet(pDlg)->PressButton(PSBTN_OK);
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        if (c.bRefused)
        {
            EXPECT_EQ(nResult, IDCANCEL) << c.typed;
            EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Корректировка моточасов задана неверно")}) << c.typed;
            // A refused value never reaches a node, so the 0 in nStored of these cases is not
            // compared.
            continue;
        }
        ASSERT_EQ(nResult, IDOK) << c.typed;
        CGpsRoverInfo rover;
        StoreRoverPages(rover, nullptr, nullptr, &page);
        EXPECT_EQ(rover.m_nEngineHoursCorrection, c.nStored) << c.typed;
    }
}

TEST_F(RoverPagesTest, DisplayPageOffersNoAutomaticColour)
{
    CPropertySheet sheet(QStringLiteral("Отображение"));
    CRoverNamePg page;
    CRoverNamePg::Values values;
    values.crColour = 0x0000FF;
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* pColour = Find<CColourPicker>(&page, "colour");
        // The popup does not block: click() returns while it is open, so the handler can go on to
        // look at it.
        pColour->click();
        CColourPopup* pPopup = pColour->GetPopup();
        ASSERT_NE(pPopup, nullptr);
        // An empty rectangle means that the popup has no place for an automatic entry that could
        // be clicked.
        EXPECT_TRUE(pPopup->GetDefaultRect().isEmpty());
        // Esc closes the popup without a choice and must not reach the sheet, which still has to
        // take the OK; the colour afterwards is the one set at the start.
        QTest::keyClick(pPopup, Qt::Key_Escape);
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(page.GetValues().crColour, 0x0000FFu);

    // A colour stored "automatic" earlier is shown and kept as the black it is drawn in.
    CGpsRoverInfo rover;
    // The top byte lies outside the three colour bytes and marks the stored value as automatic.
    // Loading alone turns it into 0, so no sheet has to be run.
    rover.m_crColor = 0xFF000000u;
    CRoverNamePg name;
    LoadRoverPages(rover, nullptr, &name, nullptr);
    EXPECT_EQ(name.GetValues().crColour, 0u);
}

TEST_F(RoverPagesTest, ColourPickerIsExchanged)
{
    CPropertySheet sheet(QStringLiteral("Отображение"));
    CRoverNamePg page;
    CRoverNamePg::Values values;
    values.crColour = 0x0000FF;
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* pColour = Find<CColourPicker>(&page, "colour");
        // Checked before the change to show that the page's values reached the picker. The colour
        // set next differs from it, so the final check cannot pass on the old value and proves the
        // way back on OK.
        EXPECT_EQ(pColour->GetValue(), 0x0000FFu);
        pColour->SetValue(0x00FF00);
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(page.GetValues().crColour, 0x00FF00u);
}
