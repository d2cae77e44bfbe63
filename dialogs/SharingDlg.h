#pragma once
// Sharing administration: the page "Общий доступ" of the settings sheet, the name and password
// dialog (a new organisation account on the service, or a user of the sharing settings), the
// administrator's password, the rights sheet and the choice of a vehicle group for a new rule.
//
// Rights edited in the rights sheet stay with the page (GetEditedRights) until the settings
// sheet ends with OK; the settings command then hands them to the live sharing settings.
// Passwords live only in password edits while a dialog is open and show as "******" in lists.
// Controls carry their numbers as object names ("1075", ...).

#include "dialogs/Dialog.h"
#include "dialogs/PropertySheet.h"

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
    explicit CNewShareDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

    QString m_strName;
    QString m_strPassword;
    QString m_strConfirm;
    CGpsDb* m_pDb = nullptr;                 // set: an organisation account is created
    CGpsShareLogInfo* m_pShareInfo = nullptr;  // set: a user of these settings is entered
    CGpsShareUser* m_pUser = nullptr;          // the user changed, null for a new one

private:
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

    QString m_strPassword;

private:
    QLineEdit* m_pPassword;
};

// "Выберите группу ТС": a vehicle group for which the user has no rule yet.
class CNewGroupRightsDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CNewGroupRightsDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;

    CGpsDb* m_pDb = nullptr;
    CGpsShareUser* m_pUser = nullptr;
    CGpsFirmInfo* m_pFirm = nullptr;  // the choice, after OK

    QTableWidget* GetList() const { return m_pList; }

private:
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
    bool OnInitDialog() override;

    CGpsDb* m_pDb = nullptr;
    std::unique_ptr<CGpsShareLogInfo> m_pShareInfo;  // the copy
    CGpsShareUser* m_pCurrentUser = nullptr;

    QTableWidget* GetUsers() const { return m_pUsers; }
    QTableWidget* GetRights() const { return m_pRights; }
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
    CShareLogPg();
    ~CShareLogPg() override;
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    int m_nMode = 0;  // 0 local, 1 organisation account
    QString m_strOrgAccount;
    QString m_strOrgPassword;
    QString m_strUserLogin;
    QString m_strUserPassword;
    int m_bAuthUser = 0;
    int m_bWebLogin = 0;  // read, never returned

    CGpsDb* m_pDb = nullptr;
    // The live sharing settings the rights start from (the database's when null).
    CGpsShareLogInfo* m_pShareInfo = nullptr;
    // The rights confirmed in the rights sheet, not yet taken over; null while none.
    CGpsShareLogInfo* GetEditedRights() const { return m_pEditedRights.get(); }

    void OnCreateAccount();
    void OnRights();

private:
    void OnModeClicked();
    void ApplyEnabling();
    CGpsShareLogInfo* LiveShareInfo() const;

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
