#pragma once
// Sharing administration: the page "Общий доступ" of the settings sheet, the name and password
// dialog (a new organisation account on the service, or a user of the sharing settings), the
// administrator's password, the rights sheet and the choice of a vehicle group for a new rule.
//
// Rights edited in the rights sheet stay with the page (GetEditedRights) until the settings
// sheet ends with OK; the settings command then hands them to the live sharing settings.
// Passwords live only in password edits while a dialog is open and show as "******" in lists.
// Controls carry their roles as object names ("account", "accessRights", ...).

#include "dialogs/Dialog.h"
#include "dialogs/PropertySheet.h"
#include "trackdb/ConnectionSettings.h"

#include <QString>
#include <memory>

class CGpsDb;
class CGpsFirmInfo;
class CGpsShareLogInfo;
class CGpsShareUser;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Регистрация новой учетной записи" / "Создание нового пользователя".
class CNewShareDlg : public CDialog
{
    Q_OBJECT
public:
    struct Values
    {
        QString strName;  // a changed user's shows when the dialog opens
        QString strPassword;
        QString strConfirm;
    };

    explicit CNewShareDlg(QWidget* pParent = nullptr);

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // An organisation account is created on the service through pDb.
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }
    // A user of these settings is entered: pUser changed, or a new one when null.
    void SetShareInfo(CGpsShareLogInfo* pShareInfo, CGpsShareUser* pUser = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

private:
    Values m_values;
    CGpsDb* m_pDb = nullptr;
    CGpsShareLogInfo* m_pShareInfo = nullptr;
    CGpsShareUser* m_pUser = nullptr;

    QLineEdit* m_pName;
    QLineEdit* m_pPassword;
    QLineEdit* m_pConfirm;
    QPushButton* m_pOk;
};

// "Введите пароль Администратора".
class CAskPswDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CAskPswDlg(QWidget* pParent = nullptr);
    void DoDataExchange(CDataExchange* pDX) override;

    // After IDOK: the password typed.
    const QString& GetPassword() const { return m_strPassword; }

private:
    QString m_strPassword;
    QLineEdit* m_pPassword;
};

// "Выберите группу ТС": a vehicle group for which the user has no rule yet.
class CNewGroupRightsDlg : public CDialog
{
    Q_OBJECT
public:
    // The groups of pDb without a rule of pUser are offered.
    CNewGroupRightsDlg(CGpsDb* pDb, CGpsShareUser* pUser, QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;

    // The choice, after IDOK.
    CGpsFirmInfo* GetFirm() const { return m_pFirm; }

private:
    CGpsDb* m_pDb;
    CGpsShareUser* m_pUser;
    CGpsFirmInfo* m_pFirm = nullptr;

    QTableWidget* m_pList;
};

// "Управление правами доступа", alone in the sheet "Настройки общего доступа"; works on its own
// copy of the sharing settings.
class CShareRightsPg : public CPropertyPage
{
    Q_OBJECT
public:
    CShareRightsPg();
    ~CShareRightsPg() override;

    // The page edits a copy of info; GetShareInfo is the copy as edited.
    void SetShareInfo(const CGpsShareLogInfo& info);
    const CGpsShareLogInfo& GetShareInfo() const { return *m_pShareInfo; }
    // The database whose vehicle groups the rules name.
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }
    // The user whose rules are shown (null: none).
    const CGpsShareUser* GetCurrentUser() const { return m_pCurrentUser; }

    bool OnInitDialog() override;

    // The rights table's right columns hold rights bits 1, 2, 4, 8 in columns 1 to 4.
    void OnUserClicked();
    void OnRightsCellClicked(int nRow, int nColumn);
    void OnAddUser();
    void OnDeleteUser();
    void OnChangeUser();
    void OnAddRule();
    void OnDeleteRule();

private:
    void FillUsers();
    void FillRights();
    void UpdateButtons();
    void ShowRuleRow(int nRow);
    static QString UserRowText(const CGpsShareUser* pUser);

    CGpsDb* m_pDb = nullptr;
    std::unique_ptr<CGpsShareLogInfo> m_pShareInfo;  // the copy
    CGpsShareUser* m_pCurrentUser = nullptr;

    QTableWidget* m_pUsers;
    QTableWidget* m_pRights;
    QPushButton* m_pAddUser;
    QPushButton* m_pDeleteUser;
    QPushButton* m_pChangeUser;
    QPushButton* m_pAddRule;
    QPushButton* m_pDeleteRule;
};

// "Общий доступ".
class CShareLogPg : public CPropertyPage
{
    Q_OBJECT
public:
    // The mode's buttons: 0 local, 1 organisation account.
    using Values = CSharingSettings;

    CShareLogPg();
    ~CShareLogPg() override;

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The database new accounts are created through and whose sharing settings are live.
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }
    // The live sharing settings the rights start from (the database's when null).
    void SetShareInfo(CGpsShareLogInfo* pShareInfo) { m_pShareInfo = pShareInfo; }
    // The rights confirmed in the rights sheet, not yet taken over; null while none.
    CGpsShareLogInfo* GetEditedRights() const { return m_pEditedRights.get(); }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

private:
    void OnCreateAccount();
    void OnRights();
    void OnModeClicked();
    void ApplyEnabling();
    CGpsShareLogInfo* LiveShareInfo() const;

    Values m_values;
    CGpsDb* m_pDb = nullptr;
    CGpsShareLogInfo* m_pShareInfo = nullptr;

    QButtonGroup* m_pMode;
    QLineEdit* m_pOrgAccount;
    QLineEdit* m_pOrgPassword;
    QLineEdit* m_pUserLogin;
    QLineEdit* m_pUserPassword;
    QCheckBox* m_pAuthUser;
    QLabel* m_pUserLoginLabel;
    QLabel* m_pUserPasswordLabel;
    QPushButton* m_pCreate;
    QPushButton* m_pRights;
    class QTimer* m_pTimer;
    std::unique_ptr<CGpsShareLogInfo> m_pEditedRights;
};
