/*
 * Edits a vehicle or personal tracker through three property pages (registration, display,
 * parameters) and a dialog that changes its password on the service. LoadRoverPages copies the
 * node into the pages' values, the pages exchange them with their controls and check them, and
 * StoreRoverPages writes them back, converting between shown units and the node's integer fields.
 * The password is the exception: once the service is known to hold a new one, it goes into the
 * node at once. A password change that got no answer is remembered in a map shared by the dialog
 * and the registration page until ReadBackPassword learns how it ended.
 */
#include "RoverPages.h"

#include "account/GpsDbAccount.h"
#include "dialogs/ColourPicker.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsDb.h"
#include "ui/AccountCall.h"
#include "ui/WaitCursor.h"

#include "core/Log.h"
#include "service/GisConnection.h"
#include "service/WebMethod.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace {

QLineEdit* NewEdit(QWidget* pParent, const char* pszName, bool bPassword = false)
{
    auto* p = new QLineEdit(pParent);
    p->setObjectName(QLatin1String(pszName));
    if (bPassword)
        p->setEchoMode(QLineEdit::Password);
    return p;
}

QCheckBox* NewCheck(QWidget* pParent, const QString& text, const char* pszName)
{
    auto* p = new QCheckBox(text, pParent);
    p->setObjectName(QLatin1String(pszName));
    return p;
}

// The password changes whose request reached the service without an answer coming back, by
// tracker (vehicle or not, id): the password the service may hold now. Read back at the next
// chance: when the registration page opens or the password dialog closes.
std::map<std::pair<bool, uint32_t>, QString>& UnsettledPasswords()
{
    // Lives as long as the process, so an unsettled change outlasts the sheet in which it was
    // made, but not a restart.
    static std::map<std::pair<bool, uint32_t>, QString> passwords;
    return passwords;
}

}  // namespace

// Cuts to whole tenths instead of rounding: 12.57 becomes 125.7 and is kept as 125. The 1e-9 keeps
// a product that lands a hair below a whole number from losing a tenth. The parameters page lets
// through 0 to 100, so the result is at most 1000 and fits 16 bits.
int16_t PercentToTenths(double dPercent)
{
    return int16_t(std::trunc(dPercent * 10 + 1e-9));
}

// The clamp comes before the rounding because a value beyond 32 bits could not be converted to
// int32_t meaningfully. For example 1.5 hours gives 5400, and 100 seconds, shown as 0.02777...,
// comes back as 100 where cutting could give 99.
int32_t HoursToSeconds(double dHours)
{
    // Rounded to the nearest second: the hours shown are seconds / 3600, so what comes back
    // unchanged is stored unchanged, of either sign.
    return int32_t(std::llround(std::clamp(dHours * 3600, double(INT32_MIN), double(INT32_MAX))));
}

// ---- password dialog

CNewPswDlg::CNewPswDlg(CGpsDb* pGpsDb, uint32_t nId, bool bVehicle, QWidget* pParent)
    : CDialog(pParent), m_nId(nId), m_pGpsDb(pGpsDb), m_bVehicle(bVehicle)
{
    setWindowTitle(QStringLiteral("Новый пароль"));
    auto* pGrid = new QGridLayout(this);
    m_pOld = NewEdit(this, "oldPassword", true);
    m_pNew = NewEdit(this, "newPassword", true);
    m_pConfirm = NewEdit(this, "confirmPassword", true);
    pGrid->addWidget(new QLabel(QStringLiteral("Старый пароль:"), this), 0, 0);
    pGrid->addWidget(m_pOld, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Новый пароль:"), this), 1, 0);
    pGrid->addWidget(m_pNew, 1, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Подтверждение нового пароля:"), this), 2, 0);
    pGrid->addWidget(m_pConfirm, 2, 1);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("btnOK"));
    pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btnCancel"));
    connect(pButtons, &QDialogButtonBox::accepted, this, &CNewPswDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CNewPswDlg::reject);
    pGrid->addWidget(pButtons, 3, 0, 1, 2);
}

void CNewPswDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pNew, m_strNewPassword);
    DDX_Text(pDX, m_pOld, m_strOldPassword);
    DDX_Text(pDX, m_pConfirm, m_strConfirm);
}

// Local checks come first and the service is asked last, so a password that breaks the rules never
// causes a request. Every path except a confirmed change returns without EndDialog and leaves the
// dialog open for another try.
void CNewPswDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    // The lengths, 3 to 30 characters, are counted after trimming, and the trimmed text is what is
    // sent and later handed out. The old password goes out as typed.
    m_strNewPassword = m_strNewPassword.trimmed();
    m_strConfirm = m_strConfirm.trimmed();
    if (m_strNewPassword.isEmpty())
    {
        AfxMessageBox(QStringLiteral("Пароль не может быть пустым!"));
        return;
    }
    if (m_strNewPassword.size() <= 2)
    {
        AfxMessageBox(QStringLiteral("Длина пароля не может быть меньше 3-х символов"));
        return;
    }
    if (m_strNewPassword != m_strConfirm)
    {
        AfxMessageBox(QStringLiteral("Пароль не подтвержден."));
        return;
    }
    if (m_strNewPassword.size() > 30)
    {
        AfxMessageBox(QStringLiteral("Длина пароля не может быть больше 30 символов"));
        return;
    }
    // Without a database no call is made, and this starting value leads to the "not changed"
    // message.
    EServiceWrite result = EServiceWrite::Failed;
    // The lambda takes copies of the dialog's fields and works on the account copy it is given, so
    // it touches neither the dialog nor the live database.
    if (m_pGpsDb)
        result = RunAccountWrite(*m_pGpsDb, [nId = m_nId, strOld = m_strOldPassword, strNew = m_strNewPassword,
                                             bVehicle = m_bVehicle](IAccountDb* pCopy) {
            QString error;
            return ChangePassword(error, nId, strOld, strNew, pCopy, bVehicle);
        });
    switch (result)
    {
    case EServiceWrite::Cancelled:
        return;  // the user gave up before the request went out: the dialog stays
    // The entry is keyed by tracker, so a second unanswered try replaces the first and only the
    // latest password is asked about. The dialog stays open; the read-back follows when it is
    // closed without success.
    case EServiceWrite::NoAnswer:
        // The service may hold the new password: the page asks it once the dialog is closed.
        UnsettledPasswords()[{m_bVehicle, m_nId}] = m_strNewPassword;
        AfxMessageBox(c_strNoServiceAnswer);
        return;
    // An entry left by an earlier unanswered try is not removed here, so that try is still checked
    // later.
    case EServiceWrite::Failed:
        AfxMessageBox(QStringLiteral("Пароль не был изменен"));
        return;
    case EServiceWrite::Done:
        break;
    }
    // A confirmed change also settles an earlier unanswered one; when there is none, the erase
    // does nothing.
    UnsettledPasswords().erase({m_bVehicle, m_nId});
    AfxMessageBox(QStringLiteral("Пароль успешно изменен"), MB_OK | MB_ICONINFORMATION);
    EndDialog(IDOK);
}

// ---- registration page

CRegRoverPg::CRegRoverPg() : CPropertyPage(QStringLiteral("Регистрационные данные"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pText = new QLabel(QStringLiteral("Для отслеживания перемещений транспортных средств, принадлежащих Вам или "
                                            "Вашей организации необходимо указать регистрационные данные, которые можно "
                                            "найти на GPS-GSM модуле."),
                             this);
    pText->setWordWrap(true);
    pLayout->addWidget(pText);
    auto* pFrame = new QGroupBox(QStringLiteral("Реквизиты"), this);
    auto* pGrid = new QGridLayout(pFrame);
    m_pId = NewEdit(pFrame, "id");
    m_pPassword = NewEdit(pFrame, "password", true);
    pGrid->addWidget(new QLabel(QStringLiteral("Регистрационный номер модуля"), pFrame), 0, 0);
    pGrid->addWidget(m_pId, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Пароль"), pFrame), 1, 0);
    pGrid->addWidget(m_pPassword, 1, 1);
    m_pChangePassword = new QPushButton(QStringLiteral("Изменить пароль..."), pFrame);
    m_pChangePassword->setObjectName(QStringLiteral("changePassword"));
    pGrid->addWidget(m_pChangePassword, 2, 1);
    pLayout->addWidget(pFrame);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    pLayout->addWidget(m_pStatus);
    pLayout->addStretch(1);
    connect(m_pChangePassword, &QPushButton::clicked, this, &CRegRoverPg::OnChangePassword);
}

// Puts the page in the mode for an existing tracker. The node pointer is kept and written to
// directly by the password change, so the node must live while the page is in use. The values are
// not read from it here; LoadRoverPages does that.
void CRegRoverPg::SetNode(CGpsRoverInfo* pRover, bool bMayChange)
{
    m_pRover = pRover;
    m_bMayChange = bMayChange;
    m_bNew = false;
}

// Puts the page in the mode for a new tracker, with no node behind it. The callback returns true
// to refuse a number and may be empty. The page shows no message of its own on such a refusal.
void CRegRoverPg::SetNew(std::function<bool(uint32_t)> fnRefuseDuplicate)
{
    m_pRover = nullptr;
    m_bNew = true;
    m_fnRefuseDuplicate = std::move(fnRefuseDuplicate);
}

bool CRegRoverPg::OnInitDialog()
{
    // Done before the base class initialises the page, so that a password just found to be in
    // force is the one put into the edit.
    ReadBackPassword();
    const bool bResult = CPropertyPage::OnInitDialog();
    // The number identifies an existing tracker, so it can be typed only for a new one.
    m_pId->setEnabled(m_bNew);
    m_pChangePassword->setEnabled(m_pRover != nullptr && m_bMayChange);
    return bResult;
}

void CRegRoverPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pId, m_values.nId);
    DDX_Text(pDX, m_pPassword, m_values.strPassword);
}

// Lets the page go when the login data hold. An existing tracker whose password was not edited
// passes without a request; otherwise the service must accept the number and password, and a new
// tracker must also not be in the database yet.
bool CRegRoverPg::OnKillActive()
{
    // Taken before the base call, which reads the edits into m_values and would overwrite the
    // value to compare with.
    const QString strOldPassword = m_values.strPassword;
    if (!CPropertyPage::OnKillActive())
        return false;
    if (!m_bNew && m_pRover && m_values.strPassword == strOldPassword)
        return true;
    const uint32_t nId = m_values.nId;
    if (nId == 0)
    {
        AfxMessageBox(QStringLiteral("Идентификатор GPS-GSM модуля не указан"));
        return false;
    }
    if (!RegisterOnServer())
        return false;
    if (m_bNew && m_pGpsDb)
    {
        // Vehicles and trackers are searched separately, so a vehicle and a tracker may share a
        // number; only a second one of the same kind is refused.
        if (m_values.bVehicle && m_pGpsDb->FindRover(nId))
        {
            AfxMessageBox(QStringLiteral("Транспортное средство с идентификатором %1 уже отслеживается.").arg(nId));
            return false;
        }
        if (!m_values.bVehicle && m_pGpsDb->FindPhone(nId))
        {
            AfxMessageBox(QStringLiteral("Телефон с идентификатором %1 уже отслеживается.").arg(nId));
            return false;
        }
        // The caller's own check comes last, when the service has accepted the number and the
        // database does not hold it.
        if (m_fnRefuseDuplicate && m_fnRefuseDuplicate(nId))
            return false;
    }
    return true;
}

// Asks the service whether it accepts the number and password now in m_values, so the edits must
// have been read before. The status line shows progress and success and is emptied again on
// failure.
bool CRegRoverPg::RegisterOnServer()
{
    m_pStatus->setText(QStringLiteral("Регистрация на GIS-сервере ..."));
    std::optional<bool> bAccepted = false;
    if (m_pGpsDb)
        bAccepted = RunAccountCall(*m_pGpsDb, [nId = m_values.nId, strPassword = m_values.strPassword,
                                               bVehicle = m_values.bVehicle](IAccountDb* pCopy) {
            QString error;
            return CheckTrackerLogin(error, nId, strPassword, pCopy, bVehicle);
        });
    // An empty result, a call that brought no answer, counts the same as a refusal; so does a
    // missing database, through the starting value false.
    if (!bAccepted.value_or(false))
    {
        m_pStatus->clear();
        return false;
    }
    m_pStatus->setText(QStringLiteral("Регистрация прошла успешно."));
    return true;
}

void CRegRoverPg::OnChangePassword()
{
    if (!m_pRover || !m_bMayChange)
        return;
    CNewPswDlg dlg(m_pGpsDb, m_values.nId, m_values.bVehicle, this);
    // The dialog may be closed after an unanswered request, so the service is asked which password
    // it holds. The edits are refreshed only when that changed the password.
    if (dlg.DoModal() != IDOK)
    {
        if (ReadBackPassword())
            UpdateData(false);
        return;
    }
    // The service holds the new password now, whatever happens to the sheet.
    m_values.strPassword = dlg.GetNewPassword();
    // Written to the node right away, so cancelling the sheet afterwards does not bring back a
    // password the service no longer takes.
    m_pRover->m_strPassword = dlg.GetNewPassword();
    // The edit must show the new password too: OnKillActive reads the edit back and would
    // otherwise restore the old one. With both equal it also sees no change and skips another
    // registration.
    UpdateData(false);
}

// Settles a pending password change by trying to log in with the new password. True only when the
// service accepted it and both the page's values and the node were updated; the caller then has to
// refresh the edits. False covers nothing pending, still unknown and not made.
bool CRegRoverPg::ReadBackPassword()
{
    auto it = UnsettledPasswords().find({m_values.bVehicle, m_values.nId});
    if (!m_pRover || !m_pGpsDb || it == UnsettledPasswords().end())
        return false;
    // The service takes exactly one password: the new one accepted means the change was made,
    // refused that it was not. The check's own boxes are not shown.
    const QString strNew = it->second;
    // The answer has three values: 1 the new password is in force, 0 it was refused, -1 unknown;
    // an empty result is treated as unknown. The account copy is made in the capture list, before
    // the call starts, so the lambda never reads the live database.
    const std::optional<int> nHeld = RunServiceCall<int>(
        [pCopy = CopyAccountDb(*m_pGpsDb), nId = m_values.nId, strNew, bVehicle = m_values.bVehicle] {
            // The gate records whether the request went out and was answered, and the capture
            // collects the messages the login check would have shown. Both must exist before
            // CheckTrackerLogin runs, since the refusal is judged from them.
            CRequestGate gate;
            const CThreadRequestGate onGate(&gate);
            const CServiceMessageCapture quiet;
            QString error;
            if (CheckTrackerLogin(error, nId, strNew, pCopy.get(), bVehicle))
                return 1;
            // Only the service's refusal says no; a failed or damaged exchange says nothing.
            const bool bRefused = error.isEmpty() && gate.IsOut() && !gate.IsUnanswered() &&
                                  quiet.m_texts == QStringList{QStringLiteral("Неправильный идентификатор или пароль")};
            return bRefused ? 0 : -1;
        });
    // The entry stays in the map, so the next opening of the page or closing of the password
    // dialog tries again.
    if (!nHeld || *nHeld < 0)
    {
        LogMessage("The password change of tracker %u is still unsettled\n", m_values.nId);
        return false;
    }
    // Erased by key, not through the iterator found before the call, and the password was copied
    // beforehand because it is still needed below.
    UnsettledPasswords().erase({m_values.bVehicle, m_values.nId});
    LogMessage("The password change of tracker %u was %s\n", m_values.nId, *nHeld ? "made" : "not made");
    // The change was not made, so the stored password still stands and nothing needs refreshing.
    if (*nHeld == 0)
        return false;
    m_values.strPassword = strNew;
    m_pRover->m_strPassword = strNew;
    return true;
}

// ---- display page

CRoverNamePg::CRoverNamePg() : CPropertyPage(QStringLiteral("Отображение"))
{
    auto* pGrid = new QGridLayout(this);
    m_pName = NewEdit(this, "name");
    m_pShowEpochs = NewEdit(this, "showEpochs");
    m_pComment = new QPlainTextEdit(this);
    m_pComment->setObjectName(QStringLiteral("comment"));
    m_pColour = new CColourPicker(this, 1096);
    m_pColour->setObjectName(QStringLiteral("colour"));
    // A vehicle is always drawn in a colour of its own: no "automatic" choice.
    m_pColour->SetDefaultText(QString());
    m_pMaxInterval = NewEdit(this, "maxInterval");
    pGrid->addWidget(new QLabel(QStringLiteral("Название"), this), 0, 0);
    pGrid->addWidget(m_pName, 0, 1, 1, 2);
    pGrid->addWidget(new QLabel(QStringLiteral("Цвет"), this), 1, 0);
    pGrid->addWidget(m_pColour, 1, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Отображать последние"), this), 2, 0);
    pGrid->addWidget(m_pShowEpochs, 2, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("эпох"), this), 2, 2);
    pGrid->addWidget(new QLabel(QStringLiteral("Максимальный интервал между эпохами"), this), 3, 0);
    pGrid->addWidget(m_pMaxInterval, 3, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("сек"), this), 3, 2);
    pGrid->addWidget(new QLabel(QStringLiteral("Комментарий"), this), 4, 0);
    pGrid->addWidget(m_pComment, 4, 1, 1, 2);
}

void CRoverNamePg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pName, m_values.strName);
    DDX_Text(pDX, m_pShowEpochs, m_values.nShowEpochs);
    DDX_Text(pDX, m_pComment, m_values.strComment);
    DDX_Colour(pDX, m_pColour, m_values.crColour);
    DDX_Text(pDX, m_pMaxInterval, m_values.nMaxEpochInterval);
}

// Zero or a negative number of epochs is raised to 1 in the values, so at least one epoch is
// shown. The edit itself keeps what was typed.
void CRoverNamePg::OnOK()
{
    UpdateData(true);
    if (m_values.nShowEpochs < 1)
        m_values.nShowEpochs = 1;
}

// Fills only what the user left open: an empty name becomes the kind's prefix with the number,
// such as "ТС 123" for a vehicle, and an untouched colour is replaced. Values already chosen stay.
void CRoverNamePg::SetDefaults(uint32_t nId, const CGpsFirmInfo* pGroup)
{
    if (m_values.strName.isEmpty())
        m_values.strName = (m_values.bVehicle ? QStringLiteral("ТС %1") : QStringLiteral("ТП %1")).arg(nId);
    // White stands for "no colour chosen". It becomes the colour of the group's first member when
    // the group has more than one, else black.
    if (m_values.crColour == 0xFFFFFF)
    {
        m_values.crColour = 0;
        if (pGroup && pGroup->m_aRovers.size() > 1)
            m_values.crColour = pGroup->m_aRovers.front()->m_crColor;
    }
}

// ---- parameters page

CRoverParamsPg::CRoverParamsPg() : CPropertyPage(QStringLiteral("Параметры"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pSpeedRow = new QHBoxLayout;
    m_pWatchSpeed = NewCheck(this, QStringLiteral("Отслеживать превышение скорости"), "watchSpeed");
    m_pMaxSpeed = NewEdit(this, "maxSpeed");
    pSpeedRow->addWidget(m_pWatchSpeed);
    pSpeedRow->addWidget(m_pMaxSpeed);
    pSpeedRow->addWidget(new QLabel(QStringLiteral("км/ч"), this));
    pLayout->addLayout(pSpeedRow);
    auto* pRunRow = new QHBoxLayout;
    m_pRunCorrection = NewEdit(this, "runCorrection");
    pRunRow->addWidget(new QLabel(QStringLiteral("Корректировать пробег на "), this));
    pRunRow->addWidget(m_pRunCorrection);
    pRunRow->addWidget(new QLabel(QStringLiteral("%"), this));
    pLayout->addLayout(pRunRow);
    auto* pHoursRow = new QHBoxLayout;
    m_pEngineHours = NewEdit(this, "engineHours");
    pHoursRow->addWidget(new QLabel(QStringLiteral("Корректировать моточасы на"), this));
    pHoursRow->addWidget(m_pEngineHours);
    pHoursRow->addWidget(new QLabel(QStringLiteral("час."), this));
    pLayout->addLayout(pHoursRow);

    m_pDetect = NewCheck(this, QStringLiteral("Детектировать заправки и сливы топлива"), "detectFuel");
    pLayout->addWidget(m_pDetect);
    auto* pGrid = new QGridLayout;
    m_pTankVolume = NewEdit(this, "tankVolume");
    m_pTankAuto = NewCheck(this, QStringLiteral("определить автоматически"), "tankAuto");
    pGrid->addWidget(new QLabel(QStringLiteral("Объем бака [литры]"), this), 0, 0);
    pGrid->addWidget(m_pTankVolume, 0, 1);
    pGrid->addWidget(m_pTankAuto, 0, 2);
    m_pMinFil = NewEdit(this, "minFill");
    m_pMinFilLitres = new QLabel(this);
    m_pMinFilLitres->setObjectName(QStringLiteral("minFillLitres"));
    pGrid->addWidget(new QLabel(QStringLiteral("* Мин. заправка [% от бака]"), this), 1, 0);
    pGrid->addWidget(m_pMinFil, 1, 1);
    pGrid->addWidget(m_pMinFilLitres, 1, 2);
    m_pMinDis = NewEdit(this, "minDrain");
    m_pMinDisLitres = new QLabel(this);
    m_pMinDisLitres->setObjectName(QStringLiteral("minDrainLitres"));
    pGrid->addWidget(new QLabel(QStringLiteral("* Мин. слив [% от бака]"), this), 2, 0);
    pGrid->addWidget(m_pMinDis, 2, 1);
    pGrid->addWidget(m_pMinDisLitres, 2, 2);
    m_pRoundFills = NewCheck(this, QStringLiteral("Округлять заправки и сливы до величины кратной"), "roundFills");
    m_pRoundStep = NewEdit(this, "roundStep");
    pGrid->addWidget(m_pRoundFills, 3, 0, 1, 2);
    pGrid->addWidget(m_pRoundStep, 3, 2);
    m_pDisOnStop = NewCheck(this, QStringLiteral("Детектировать сливы только на стоянках"), "drainsOnStops");
    pGrid->addWidget(m_pDisOnStop, 4, 0, 1, 3);
    pLayout->addLayout(pGrid);
    auto* pNote = new QLabel(QStringLiteral("* Будут детектироваться заправки и сливы топлива, объем которых больше указанного"), this);
    pNote->setWordWrap(true);
    pLayout->addWidget(pNote);
    pLayout->addStretch(1);

    // The boxes are read back after they have finished their own handling.
    for (QCheckBox* p : {m_pWatchSpeed, m_pDetect, m_pTankAuto, m_pRoundFills})
        connect(p, &QCheckBox::clicked, this, [this] { QTimer::singleShot(0, this, [this] { UpdateControls(); }); });
    // The exchange also fires textChanged when it fills the edits. While m_bLoading is set those
    // signals are ignored, as the volume and percentages are not all in place yet; OnInitDialog
    // computes the litres once afterwards.
    for (QLineEdit* p : {m_pMinFil, m_pMinDis, m_pTankVolume})
        connect(p, &QLineEdit::textChanged, this, [this] {
            if (!m_bLoading)
                UpdateFuelLitres();
        });
}

// Derives the texts of the two optional numbers, speed limit and tank volume, before the base
// class fills the controls. The values must therefore be set before the page opens.
bool CRoverParamsPg::OnInitDialog()
{
    // NaN means the speed is not watched, so the box is cleared and the edit left empty; a limit
    // of 90 is shown as "90.0".
    m_values.bWatchSpeed = !std::isnan(m_values.dMaxSpeed);
    m_strMaxSpeed = m_values.bWatchSpeed ? QString::asprintf("%.1f", m_values.dMaxSpeed) : QString();
    // Zero and NaN both mean an unknown volume and put no number in the edit.
    if (!std::isnan(m_values.dTankVolume) && m_values.dTankVolume > 0)
        m_strTankVolume = QString::asprintf("%.0f", m_values.dTankVolume);
    m_bLoading = true;
    const bool bResult = CPropertyPage::OnInitDialog();
    m_bLoading = false;
    // Needed here because setting a box from code does not emit clicked, so the connected handler
    // has not run for the loaded state.
    UpdateControls();
    UpdateFuelLitres();
    return bResult;
}

// Speed limit and tank volume travel as text because they may be absent; OnKillActive turns them
// into numbers. The other fields are exchanged directly.
void CRoverParamsPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, m_pWatchSpeed, m_values.bWatchSpeed);
    DDX_Text(pDX, m_pRunCorrection, m_values.dRunCorrection);
    DDX_Text(pDX, m_pMaxSpeed, m_strMaxSpeed);
    DDX_Text(pDX, m_pMinFil, m_values.dMinFilPerc);
    DDX_Text(pDX, m_pMinDis, m_values.dMinDisPerc);
    DDX_Text(pDX, m_pTankVolume, m_strTankVolume);
    DDX_Check(pDX, m_pRoundFills, m_values.bRoundFills);
    DDX_Text(pDX, m_pRoundStep, m_values.nRoundFillsUpTo);
    DDX_Check(pDX, m_pDetect, m_values.bDetectFuelBreaks);
    DDX_Check(pDX, m_pTankAuto, m_values.bTankVolumeAuto);
    DDX_Check(pDX, m_pDisOnStop, m_values.bDetectDisOnStop);
    DDX_Text(pDX, m_pEngineHours, m_values.dEngineHoursCorrection);
}

// Goes by the boxes on screen, not by m_values, which lag behind until the next exchange. Disabled
// edits keep their text.
void CRoverParamsPg::UpdateControls()
{
    const bool bWatch = m_pWatchSpeed->isChecked();
    const bool bDetect = m_pDetect->isChecked();
    m_pMaxSpeed->setEnabled(bWatch);
    // The volume can be typed only when fuel events are detected and the volume is not to be found
    // automatically.
    m_pTankVolume->setEnabled(bDetect && !m_pTankAuto->isChecked());
    for (QWidget* p : std::initializer_list<QWidget*>{m_pMinFil, m_pMinDis, m_pTankAuto, m_pRoundFills, m_pDisOnStop})
        p->setEnabled(bDetect);
    m_pRoundStep->setEnabled(bDetect && m_pRoundFills->isChecked());
}

void CRoverParamsPg::UpdateFuelLitres()
{
    // Read from the edits directly: a half-typed number must not raise the exchange's box.
    const double dVolume = ReadLeadingDouble(m_pTankVolume->text());
    // False for zero, negative and NaN alike, in which case the litres are blanked. With a volume
    // of 60 and a minimum of 5 % the label shows 3 litres (60 * 5 / 100).
    if (dVolume > 0)
    {
        const double dFil = ReadLeadingDouble(m_pMinFil->text());
        const double dDis = ReadLeadingDouble(m_pMinDis->text());
        m_pMinFilLitres->setText(QString::asprintf("%.0f литров", dVolume * dFil / 100));
        m_pMinDisLitres->setText(QString::asprintf("%.0f литров", dVolume * dDis / 100));
    }
    else
    {
        m_pMinFilLitres->clear();
        m_pMinDisLitres->clear();
    }
}

// Turns the texts into numbers and checks the ranges that the node's narrower fields can hold.
// StoreParamsValues converts without checking again, so it relies on these limits. The first
// failure shows its message and keeps the page active.
bool CRoverParamsPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    if (m_values.bWatchSpeed)
    {
        m_values.dMaxSpeed = ReadLeadingDouble(m_strMaxSpeed);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // numbers.
        if (!(m_values.dMaxSpeed > 0))
        {
            m_values.dMaxSpeed = std::numeric_limits<double>::quiet_NaN();
            AfxMessageBox(QStringLiteral("Максимальная скорость не задана"));
            return false;
        }
    }
    else
    {
        // With the box cleared, any text left in the edit is ignored and the limit becomes "none".
        m_values.dMaxSpeed = std::numeric_limits<double>::quiet_NaN();
    }
    const double dTank = ReadLeadingDouble(m_strTankVolume);
    // Only a positive volume is kept; anything else becomes NaN, which StoreParamsValues writes as
    // 0.
    m_values.dTankVolume = dTank > 0 ? dTank : std::numeric_limits<double>::quiet_NaN();
    if (!m_values.bTankVolumeAuto && !(dTank > 0))
    {
        AfxMessageBox(QStringLiteral("Объем топливного бака не задан"));
        return false;
    }
    // The node keeps the volume in 16 bits.
    if (dTank >= 32768)
    {
        AfxMessageBox(QStringLiteral("Объем топливного бака задан неверно"));
        return false;
    }
    // Both ends are allowed, so 0 and 100 pass.
    if (m_values.dMinFilPerc < 0 || m_values.dMinFilPerc > 100 || m_values.dMinDisPerc < 0 || m_values.dMinDisPerc > 100)
    {
        AfxMessageBox(QStringLiteral("Минимальный детектируемый объем заправки/слива задан неверно. Его величина должна "
                                     "быть в пределах от 0 до 100% от объема бака."));
        return false;
    }
    // The node keeps the correction as 32-bit seconds.
    if (std::fabs(m_values.dEngineHoursCorrection * 3600) > double(INT32_MAX))
    {
        // The bound is about 596523 hours in either direction (2147483647 / 3600).
        AfxMessageBox(QStringLiteral("Корректировка моточасов задана неверно"));
        return false;
    }
    return true;
}

// ---- the transfer between node and pages

CRegRoverPg::Values RegValuesOf(const CGpsRoverInfo& rover)
{
    CRegRoverPg::Values values;
    values.nId = rover.m_nID;
    values.strPassword = rover.m_strPassword;
    values.bVehicle = !rover.IsPhone();
    return values;
}

CRoverNamePg::Values NameValuesOf(const CGpsRoverInfo& rover)
{
    CRoverNamePg::Values values;
    values.strName = rover.m_strName;
    values.strComment = rover.m_strComment;
    // A colour left "automatic" by an older page is drawn black: show it as such.
    values.crColour = (rover.m_crColor & 0xFF000000u) ? COLORREF(0) : rover.m_crColor;
    values.nShowEpochs = rover.m_nShowEpochs;
    values.nMaxEpochInterval = rover.m_nMaxEpochInterval;
    values.bVehicle = !rover.IsPhone();
    return values;
}

// The inverse of StoreParamsValues; a unit or sentinel changed in one must be changed in the
// other.
CRoverParamsPg::Values ParamsValuesOf(const CGpsRoverInfo& rover)
{
    CRoverParamsPg::Values values;
    values.dMaxSpeed = rover.m_dMaxSpeed;
    values.bWatchSpeed = !std::isnan(rover.m_dMaxSpeed);
    values.dRunCorrection = rover.m_dRunCorrection;
    // The node keeps tenths of a percent in an unsigned word; the cast reads it as signed, so 55
    // gives 5.5 and 65535 gives -0.1, not 6553.5.
    values.dMinFilPerc = int16_t(rover.m_wMinFilPerc) / 10.0;
    values.dMinDisPerc = int16_t(rover.m_wMinDisPerc) / 10.0;
    // An unknown volume arrives as 0, not NaN; OnInitDialog treats both alike.
    values.dTankVolume = rover.m_nTankVolume;
    values.bDetectFuelBreaks = rover.m_bDetectFuelBreaks != 0;
    values.bTankVolumeAuto = rover.m_bTankVolumeAuto != 0;
    values.bDetectDisOnStop = rover.m_bDetectDisOnStop != 0;
    values.bRoundFills = rover.m_bRoundFills != 0;
    values.nRoundFillsUpTo = int16_t(rover.m_wRoundFillsUpTo);
    // Dividing by 3600.0 keeps the fraction: 5400 seconds are shown as 1.5 hours.
    values.dEngineHoursCorrection = rover.m_nEngineHoursCorrection / 3600.0;
    return values;
}

void StoreNameValues(CGpsRoverInfo& rover, const CRoverNamePg::Values& values)
{
    rover.m_strName = values.strName;
    rover.m_strComment = values.strComment;
    rover.m_crColor = values.crColour;
    rover.m_nShowEpochs = values.nShowEpochs;
    rover.m_nMaxEpochInterval = values.nMaxEpochInterval;
}

void StoreParamsValues(CGpsRoverInfo& rover, const CRoverParamsPg::Values& values)
{
    // The box decides, not the number: a limit still present in the values is dropped when
    // watching is off.
    rover.m_dMaxSpeed = values.bWatchSpeed ? values.dMaxSpeed : std::numeric_limits<double>::quiet_NaN();
    rover.m_dRunCorrection = values.dRunCorrection;
    // The word holds tenths of a percent: 5.5 is stored as 55.
    rover.m_wMinFilPerc = uint16_t(PercentToTenths(values.dMinFilPerc));
    rover.m_wMinDisPerc = uint16_t(PercentToTenths(values.dMinDisPerc));
    // NaN has no integer equivalent, so it is tested first and stored as 0, the node's mark for an
    // unknown volume. A fraction is cut: 60.9 becomes 60.
    rover.m_nTankVolume = std::isnan(values.dTankVolume) ? int16_t(0) : int16_t(std::trunc(values.dTankVolume));
    rover.m_bDetectFuelBreaks = values.bDetectFuelBreaks ? 1 : 0;
    rover.m_bTankVolumeAuto = values.bTankVolumeAuto ? 1 : 0;
    rover.m_bDetectDisOnStop = values.bDetectDisOnStop ? 1 : 0;
    rover.m_bRoundFills = values.bRoundFills ? 1 : 0;
    rover.m_wRoundFillsUpTo = uint16_t(values.nRoundFillsUpTo);
    rover.m_nEngineHoursCorrection = HoursToSeconds(values.dEngineHoursCorrection);
}

// A null page is skipped, so a sheet may use any subset of the three. To be called before the
// sheet opens, because the parameters page prepares its texts from the values on opening.
void LoadRoverPages(const CGpsRoverInfo& rover, CRegRoverPg* pReg, CRoverNamePg* pName, CRoverParamsPg* pParams)
{
    if (pReg)
        pReg->SetValues(RegValuesOf(rover));
    if (pName)
        pName->SetValues(NameValuesOf(rover));
    if (pParams)
        pParams->SetValues(ParamsValuesOf(rover));
}

// Meant for pages that have passed their checks, as nothing is validated here; null pages leave
// their part of the node untouched. A password changed on the way is not reverted, since
// OnChangePassword and ReadBackPassword put it into the page's values as well as the node.
void StoreRoverPages(CGpsRoverInfo& rover, const CRegRoverPg* pReg, const CRoverNamePg* pName,
                     const CRoverParamsPg* pParams)
{
    if (pReg)
    {
        rover.m_nID = pReg->GetValues().nId;
        rover.m_strPassword = pReg->GetValues().strPassword;
    }
    if (pName)
        StoreNameValues(rover, pName->GetValues());
    if (pParams)
        StoreParamsValues(rover, pParams->GetValues());
}
