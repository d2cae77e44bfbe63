/*
 * Lets the user choose between local settings and an organisation account, create such an account
 * on the service, and edit the rights users have on vehicle groups. The settings page opens the
 * name and password dialog for a new account; for rights it first settles the administrator's
 * password, then opens the rights sheet. Rights pass through copies: the live settings are copied,
 * the rights page copies that again, and the settings page keeps the result only after OK. In the
 * rights page both tables and the buttons follow m_pCurrentUser, so code that changes it must then
 * refresh the rights table and the buttons, in that order.
 */
#include "SharingDlg.h"

#include "account/GpsDbAccount.h"
#include "history/GpsFirmInfo.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/ServiceWait.h"
#include "ui/WaitCursor.h"

#include "account/AccountDbCopy.h"
#include "account/AccountOperations.h"
#include "core/Log.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Hands the same pointer back, so a control can be created, named and stored in one expression.
// The name is read as Latin-1.
template <class T>
T* Named(T* p, const char* name)
{
    p->setObjectName(QLatin1String(name));
    return p;
}

// The edit is created without a parent. Adding it to a dialog's layout gives it one, and with that
// an owner that deletes it, so the result has to end up in a layout.
QLineEdit* PasswordEdit(const char* name)
{
    auto* p = Named(new QLineEdit, name);
    p->setEchoMode(QLineEdit::Password);
    return p;
}

// OK and Cancel under a dialog's controls.
QPushButton* AddButtons(CDialog* pDlg, QVBoxLayout* pLayout, const QString& strOk, const QString& strCancel)
{
    auto* pBox = new QDialogButtonBox(pDlg);
    auto* pOk = pBox->addButton(strOk, QDialogButtonBox::AcceptRole);
    pOk->setObjectName(QStringLiteral("IDOK"));
    // Enter in one of the edits presses this button.
    pOk->setDefault(true);
    auto* pCancel = pBox->addButton(strCancel, QDialogButtonBox::RejectRole);
    pCancel->setObjectName(QStringLiteral("IDCANCEL"));
    QObject::connect(pBox, &QDialogButtonBox::accepted, pDlg, &QDialog::accept);
    QObject::connect(pBox, &QDialogButtonBox::rejected, pDlg, &QDialog::reject);
    pLayout->addWidget(pBox);
    // Only OK is returned, because CNewShareDlg relabels it when an existing user is edited; the
    // other dialogs ignore the result.
    return pOk;
}

// The accounts whose creation reached the service without an answer coming back (name and
// password): the service may hold them. Read back when the same name is asked for again.
std::map<QString, QString>& UnsettledAccounts()
{
    // One map for the whole process, built at the first call. It outlives the dialog, so a second
    // try from a newly opened dialog still finds the entry; a restart of the program forgets it.
    // Keys are compared exactly, so a name in other letter case is another entry.
    static std::map<QString, QString> accounts;
    return accounts;
}

// An account of the given name and password in place of the database's own, for asking the
// service whether it holds that account.
class CAccountProbe : public CAccountDbCopy
{
public:
    CAccountProbe(const IAccountDb& db, QString strName, QString strPassword)
        : CAccountDbCopy(db), m_strName(std::move(strName)), m_strPassword(std::move(strPassword))
    {
    }
    // These two overrides are the whole difference from the base copy: the question goes out under
    // the name and password given here, while the database's own account stays as it is.
    QString GetOrgAccount() const override { return m_strName; }
    QString GetOrgPassword() const override { return m_strPassword; }

private:
    QString m_strName;
    QString m_strPassword;
};

// Lists here are read-only and select one whole row at a time. Text changes only through the
// dialogs' own code, and the handlers count on there being a single selected row.
QTableWidget* MakeList(const char* name, QWidget* pParent)
{
    auto* p = Named(new QTableWidget(pParent), name);
    p->setSelectionBehavior(QAbstractItemView::SelectRows);
    p->setSelectionMode(QAbstractItemView::SingleSelection);
    p->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p->verticalHeader()->hide();
    p->setShowGrid(false);
    return p;
}

// The selection is reported as cells, not rows, and in no promised order, so the smallest row
// number is taken. Two selected cells of row 3 give 3; no selection gives -1, which callers must
// test before using it as an index.
int FirstSelectedRow(const QTableWidget* pList)
{
    const QList<QTableWidgetItem*> items = pList->selectedItems();
    int nRow = -1;
    for (const QTableWidgetItem* p : items)
        if (nRow < 0 || p->row() < nRow)
            nRow = p->row();
    return nRow;
}

// Item data under this role links a row to what it shows. The user and group lists store an
// object's address as quintptr, which must be cast back to the very type stored; the rights table
// stores a rule's index there instead.
constexpr int c_nUserRole = Qt::UserRole;

}  // namespace

// ---- CNewShareDlg

CNewShareDlg::CNewShareDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowTitle(QStringLiteral("Регистрация новой учетной записи"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pForm = new QFormLayout;
    m_pName = Named(new QLineEdit(this), "account");
    m_pPassword = PasswordEdit("password");
    m_pConfirm = PasswordEdit("confirm");
    pForm->addRow(QStringLiteral("Учетная запись (Логин)"), m_pName);
    pForm->addRow(QStringLiteral("Пароль"), m_pPassword);
    pForm->addRow(QStringLiteral("Подтверждения пароля"), m_pConfirm);
    pLayout->addLayout(pForm);
    m_pOk = AddButtons(this, pLayout, QStringLiteral("Создать"), QStringLiteral("Отмена"));
}

// Calling this switches the dialog from creating an account on the service to entering a user of
// these settings. Both pointers are only kept, not owned, so they must stay valid while the dialog
// runs. A given pUser should be the object from pShareInfo's own list, since OnOK recognises it by
// address.
void CNewShareDlg::SetShareInfo(CGpsShareLogInfo* pShareInfo, CGpsShareUser* pUser)
{
    m_pShareInfo = pShareInfo;
    m_pUser = pUser;
}

bool CNewShareDlg::OnInitDialog()
{
    if (m_pShareInfo)
        setWindowTitle(QStringLiteral("Создание нового пользователя"));
    if (m_pUser)
    {
        m_pOk->setText(QStringLiteral("Сохранить"));
        // Replaces a name given through SetValues, while the passwords given there stay. It is set
        // before the base handler runs, which, as in MFC, is what brings the values into the
        // edits.
        m_values.strName = m_pUser->GetDisplayName();
        // The built-in users, ids 0 and 1, keep their names; for them only the password can be
        // typed.
        m_pName->setEnabled(m_pUser->m_nId != 0 && m_pUser->m_nId != 1);
    }
    return CDialog::OnInitDialog();
}

void CNewShareDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pName, m_values.strName);
    DDX_Text(pDX, m_pPassword, m_values.strPassword);
    DDX_Text(pDX, m_pConfirm, m_values.strConfirm);
}

// Checks the input, then ends in one of two ways: without sharing settings it creates the account
// on the service, with them it only makes sure the name is free. The dialog writes nothing into
// the sharing settings; the caller takes GetValues after IDOK. Every return without EndDialog
// leaves the dialog open with what was typed.
void CNewShareDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    // Trimmed before the checks, so a name of blanks counts as empty and outer blanks cannot make
    // two names differ. The password is taken exactly as typed.
    m_values.strName = m_values.strName.trimmed();
    QString strError;
    // The first rule broken is the one reported. Lengths are QString sizes, so 100 characters of
    // the basic plane pass and 101 do not. An empty password with an empty confirmation passes; a
    // caller that needs a password tests for it, as OnRights does.
    if (m_values.strName.isEmpty())
        strError = QStringLiteral("Имя учетной записи не указано");
    else if (m_values.strName.size() > 100)
        strError = QStringLiteral("Слишком длинное имя учетной записи (> 100)");
    else if (m_values.strPassword != m_values.strConfirm)
        strError = QStringLiteral("Подтвержденный пароль не совпадает с заданным");
    else if (m_values.strPassword.size() > 100)
        strError = QStringLiteral("Слишком длинный пароль (> 100)");
    if (!strError.isEmpty())
    {
        ShowMessageBox(strError, MB_OK, this);
        return;
    }
    if (!m_pShareInfo)
    {
        if (!m_pDb)
            return;
        // The call tells the user why it failed; the dialog stays for another try (and after a
        // wait the user gave up).
        // An earlier creation of this name that got no answer: the service may hold it already.
        if (auto it = UnsettledAccounts().find(m_values.strName); it != UnsettledAccounts().end())
        {
            // The wait pumps events: what it needs of the entry is copied, the entry found again.
            const QString strName = it->first, strEarlier = it->second;
            // The call captures only the probe, through a shared pointer, so what it works with
            // lives as long as the call itself and does not hang on the dialog's members.
            auto pProbe = std::make_shared<CAccountProbe>(CGpsDbAccount(*m_pDb), strName, strEarlier);
            const std::optional<uint32_t> nStamp = RunServiceCall<uint32_t>([pProbe] {
                QString error;
                return GetAccountVersion(error, pProbe.get());
            });
            // Three things must hold to skip a second creation: the service answered, the stamp is
            // not zero, and the password typed now is the one sent then. If "depot" was sent with
            // one password and is now asked for with another, the creation below runs and the
            // service decides. The same happens after a zero stamp or no answer.
            if (nStamp && *nStamp != 0 && strEarlier == m_values.strPassword)
            {
                LogMessage("The account %s was created by the earlier request\n", qUtf8Printable(strName));
                UnsettledAccounts().erase(strName);
                // The same step a fresh creation ends with, so both ways leave the database with
                // the stamp the service reported.
                CGpsDbAccount(*m_pDb).SetAccountStamp(CTime32(int32_t(*nStamp)));
                EndDialog(IDOK);
                return;
            }
        }
        // The request works on a copy of the account data, and name and password are captured by
        // value. The database itself is touched only below, on this side of the wait, and only
        // once the creation is known to be done.
        const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(*m_pDb);
        const EServiceWrite created =
            RunServiceWrite([pCopy, strName = m_values.strName, strPassword = m_values.strPassword] {
                QString error;
                return CreateNewAccount(error, false, strName, strPassword, pCopy.get());
            });
        // No answer is not a refusal: the account may exist by now. The pair is remembered,
        // replacing an older password for the same name, so that the next OK asks the service
        // before creating anything.
        if (created == EServiceWrite::NoAnswer)
        {
            // The dialog stays; the same name asked for again is looked up first.
            UnsettledAccounts()[m_values.strName] = m_values.strPassword;
            ShowMessageBox(c_strNoServiceAnswer, MB_OK, this);
            return;
        }
        // Giving up the wait settles nothing, so an entry from an earlier try stays and is looked
        // up again next time.
        if (created == EServiceWrite::Cancelled)
            return;
        // What is left here is a definite outcome, good or bad, so the name is no longer in doubt.
        // The entry goes before the test for success, because a refusal settles the question too.
        UnsettledAccounts().erase(m_values.strName);
        if (created != EServiceWrite::Done)
            return;
        // The stamp is optional; without one the database keeps the stamp it had.
        if (pCopy->NewStamp())
            CGpsDbAccount(*m_pDb).SetAccountStamp(*pCopy->NewStamp());
        EndDialog(IDOK);
        return;
    }
    // Reached only for a user of the sharing settings, where names must be unique.
    for (const auto& pUser : m_pShareInfo->m_aUsers)
    {
        // The user being edited is skipped by address; otherwise saving a new password under an
        // unchanged name would be refused as a duplicate.
        if (pUser.get() == m_pUser)
            continue;
        // Letter case does not count: "Anna" is refused when "anna" exists.
        if (pUser->m_strName.compare(m_values.strName, Qt::CaseInsensitive) == 0)
        {
            ShowMessageBox(QStringLiteral("Пользователь с таким именем уже существует"), MB_OK, this);
            return;
        }
    }
    EndDialog(IDOK);
}

// ---- CAskPswDlg

CAskPswDlg::CAskPswDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowTitle(QStringLiteral("Введите пароль Администратора"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pText = new QLabel(
        QStringLiteral("Для изменения настроек многопользовательского режима необходимо указать пароль Администратора"),
        this);
    pText->setWordWrap(true);
    pLayout->addWidget(pText);
    m_pPassword = PasswordEdit("password");
    pLayout->addWidget(m_pPassword);
    AddButtons(this, pLayout, QStringLiteral("OK"), QStringLiteral("Отмена"));
}

// The dialog only collects the text. OnRights compares it after IDOK, so a wrong password is
// reported once this dialog has closed.
void CAskPswDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pPassword, m_strPassword);
}

// ---- CNewGroupRightsDlg

CNewGroupRightsDlg::CNewGroupRightsDlg(CGpsDb* pDb, CGpsShareUser* pUser, QWidget* pParent)
    : CDialog(pParent), m_pDb(pDb), m_pUser(pUser)
{
    setWindowTitle(QStringLiteral("Выберите группу ТС"));
    auto* pLayout = new QVBoxLayout(this);
    m_pList = MakeList("groups", this);
    m_pList->setColumnCount(1);
    m_pList->setHorizontalHeaderLabels({QStringLiteral("Группа ТС")});
    pLayout->addWidget(m_pList);
    AddButtons(this, pLayout, QStringLiteral("ОК"), QStringLiteral("Отмена"));
}

// Offers the groups that have no rule yet. With rules for groups 0 and 5 and vehicle groups 5 and
// 7 in the database, only 7 is listed: the rule for all groups does not hide the single ones.
// Without a database or a user the list stays empty.
bool CNewGroupRightsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pList->setRowCount(0);
    if (m_pDb && m_pUser)
    {
        for (const auto& pFirm : m_pDb->GetFirms())
        {
            bool bHasRule = false;
            for (const auto& r : m_pUser->m_aRights)
                bHasRule = bHasRule || r.m_nGroupId == pFirm->m_nID;
            if (bHasRule)
                continue;
            const int nRow = m_pList->rowCount();
            m_pList->insertRow(nRow);
            auto* pItem = new QTableWidgetItem(pFirm->GetName());
            // The address of the database's own object, not a copy. It has to stay valid until the
            // caller has read the group's id, which happens after this dialog has closed.
            pItem->setData(c_nUserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(pFirm.get())));
            m_pList->setItem(nRow, 0, pItem);
        }
    }
    m_pList->resizeColumnToContents(0);
    // The dialog stays open after this message, but with no row to select OnOK only asks for a
    // selection, so Cancel is the way out.
    if (m_pList->rowCount() == 0)
        ShowMessageBox(QStringLiteral("Нет групп ТС, для которых можно было бы определить права доступа"), MB_OK, this);
    return true;
}

void CNewGroupRightsDlg::OnOK()
{
    // Without a selection the dialog stays and m_pFirm remains null, which OnAddRule tests for as
    // well.
    const int nRow = FirstSelectedRow(m_pList);
    if (nRow < 0)
    {
        ShowMessageBox(QStringLiteral("Выберите группу ТС, для которой нужно определить права доступа"), MB_OK, this);
        return;
    }
    m_pFirm = reinterpret_cast<CGpsFirmInfo*>(m_pList->item(nRow, 0)->data(c_nUserRole).value<quintptr>());
    EndDialog(IDOK);
}

// ---- CShareRightsPg

namespace {
// The order is part of the meaning: title i heads column i + 1 and stands for right index i.
// "Созд." is index 2, shown in column 3. Moving a title without the matching right would label the
// wrong boxes. The texts are UTF-8 and are converted as such when the headings are set.
const char* const c_rightTitles[] = {"Чтение", "Запись", "Созд.", "Удал."};
}

CShareRightsPg::CShareRightsPg() : CPropertyPage(QStringLiteral("Управление правами доступа"))
{
    // Created empty at once, so GetShareInfo can dereference it even if SetShareInfo was never
    // called.
    m_pShareInfo = std::make_unique<CGpsShareLogInfo>();
    auto* pLayout = new QVBoxLayout(this);
    auto* pUsersBox = new QGroupBox(QStringLiteral("Пользователи"), this);
    auto* pUsersLayout = new QVBoxLayout(pUsersBox);
    m_pUsers = MakeList("users", pUsersBox);
    pUsersLayout->addWidget(m_pUsers);
    auto* pUserButtons = new QHBoxLayout;
    m_pAddUser = Named(new QPushButton(QStringLiteral("Добавить пользователя"), pUsersBox), "addUser");
    m_pDeleteUser = Named(new QPushButton(QStringLiteral("Удалить пользователя"), pUsersBox), "deleteUser");
    m_pChangeUser = Named(new QPushButton(QStringLiteral("Изменить имя/пароль"), pUsersBox), "changeUser");
    pUserButtons->addWidget(m_pAddUser);
    pUserButtons->addWidget(m_pDeleteUser);
    pUserButtons->addWidget(m_pChangeUser);
    pUsersLayout->addLayout(pUserButtons);
    pLayout->addWidget(pUsersBox);

    auto* pRightsBox = new QGroupBox(QStringLiteral("Права доступа"), this);
    auto* pRightsLayout = new QVBoxLayout(pRightsBox);
    m_pRights = MakeList("rights", pRightsBox);
    pRightsLayout->addWidget(m_pRights);
    auto* pRuleButtons = new QHBoxLayout;
    m_pAddRule = Named(new QPushButton(QStringLiteral("Добавить правило для группы ТС"), pRightsBox), "addRule");
    m_pDeleteRule = Named(new QPushButton(QStringLiteral("Удалить правило для группы ТС"), pRightsBox), "deleteRule");
    pRuleButtons->addWidget(m_pAddRule);
    pRuleButtons->addWidget(m_pDeleteRule);
    pRightsLayout->addLayout(pRuleButtons);
    pLayout->addWidget(pRightsBox);

    // This signal also fires when code changes the selection, so methods that rebuild or select
    // rows in the users table block it and set m_pCurrentUser themselves.
    connect(m_pUsers, &QTableWidget::itemSelectionChanged, this, &CShareRightsPg::OnUserClicked);
    connect(m_pRights, &QTableWidget::cellClicked, this, &CShareRightsPg::OnRightsCellClicked);
    connect(m_pRights, &QTableWidget::itemSelectionChanged, this, &CShareRightsPg::UpdateButtons);
    connect(m_pAddUser, &QPushButton::clicked, this, &CShareRightsPg::OnAddUser);
    connect(m_pDeleteUser, &QPushButton::clicked, this, &CShareRightsPg::OnDeleteUser);
    connect(m_pChangeUser, &QPushButton::clicked, this, &CShareRightsPg::OnChangeUser);
    connect(m_pAddRule, &QPushButton::clicked, this, &CShareRightsPg::OnAddRule);
    connect(m_pDeleteRule, &QPushButton::clicked, this, &CShareRightsPg::OnDeleteRule);
}

// Defined here, where CGpsShareLogInfo is complete: the header only declares it, and the
// unique_ptr member needs the full type to delete it.
CShareRightsPg::~CShareRightsPg() = default;

// To be called before the sheet opens. The tables are filled from the copy in OnInitDialog, and
// from then on rows and m_pCurrentUser point at users inside it.
void CShareRightsPg::SetShareInfo(const CGpsShareLogInfo& info)
{
    m_pShareInfo->CopyFrom(info);
}

// The order matters: the built-in users must exist before rows are made for them, and FillUsers
// picks the current user that FillRights and UpdateButtons then read.
bool CShareRightsPg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_pShareInfo->EnsureBuiltInUsers();
    FillUsers();
    FillRights();
    UpdateButtons();
    return true;
}

void CShareRightsPg::FillUsers()
{
    // Without the blocker, clearing and selecting would run OnUserClicked while the table is only
    // half filled.
    const QSignalBlocker block(m_pUsers);
    // Removes the headings along with the cells, which is why they are set again below.
    m_pUsers->clear();
    m_pUsers->setRowCount(0);
    m_pUsers->setColumnCount(2);
    m_pUsers->setHorizontalHeaderLabels({QStringLiteral("Имя пользователя"), QStringLiteral("Пароль")});
    for (const auto& pUser : m_pShareInfo->m_aUsers)
    {
        const int nRow = m_pUsers->rowCount();
        m_pUsers->insertRow(nRow);
        auto* pName = new QTableWidgetItem(pUser->GetDisplayName());
        // Each user is held by its own unique_ptr, so the address stays good when others are added
        // or removed. It ends with the user, so the row must go when the user does.
        pName->setData(c_nUserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(pUser.get())));
        m_pUsers->setItem(nRow, 0, pName);
        m_pUsers->setItem(nRow, 1, new QTableWidgetItem(pUser->GetPasswordText()));
    }
    m_pCurrentUser = nullptr;
    if (m_pUsers->rowCount() > 0)
    {
        m_pUsers->selectRow(0);
        // Set by hand because the selection signal is blocked. Rows follow the order of m_aUsers,
        // so row 0 is the front user.
        m_pCurrentUser = m_pShareInfo->m_aUsers.front().get();
    }
    // Names and headings whole (the view is not laid out yet when the page fills it); the
    // password column takes what remains.
    m_pUsers->resizeColumnsToContents();
    // The style's own fit can leave a name flush against the cell's edge: room for its margins.
    int nNameWidth = m_pUsers->columnWidth(0);
    // The column only ever grows here: if the fit gave 95 pixels and a name measures 90, 90 + 8 =
    // 98 wins; a name of 80 leaves it at 95.
    for (int r = 0; r < m_pUsers->rowCount(); ++r)
        if (const QTableWidgetItem* pItem = m_pUsers->item(r, 0))
            nNameWidth = std::max(nNameWidth, m_pUsers->fontMetrics().horizontalAdvance(pItem->text()) + 8);
    m_pUsers->setColumnWidth(0, nNameWidth);
    m_pUsers->horizontalHeader()->setStretchLastSection(true);
}

void CShareRightsPg::FillRights()
{
    const QSignalBlocker block(m_pRights);
    // A new table has no columns, so headings and widths are set up on the first call only; later
    // calls replace just the rows.
    if (m_pRights->columnCount() != 5)
    {
        m_pRights->setColumnCount(5);
        QStringList titles{QStringLiteral("Группа ТС")};
        for (const char* t : c_rightTitles)
            titles << QString::fromUtf8(t);
        m_pRights->setHorizontalHeaderLabels(titles);
        // Each right's column as wide as its heading; the group's name takes the rest, and the
        // table asks for room for all of them.
        QHeaderView* pHeader = m_pRights->horizontalHeader();
        const int nRight = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
        int nRights = 0;
        for (int i = 1; i <= 4; ++i)
        {
            // At least wide enough for a check box, estimated as a scroll bar's width plus 8. With
            // a scroll bar of 16 and a heading of 40, the column gets max(24, 40) = 40.
            const int w = std::max(nRight, pHeader->sectionSizeHint(i));
            pHeader->resizeSection(i, w);
            nRights += w;
        }
        pHeader->setSectionResizeMode(0, QHeaderView::Stretch);
        m_pRights->setMinimumWidth(nRights + std::max(120, pHeader->sectionSizeHint(0)) + 2 * m_pRights->frameWidth() +
                                   style()->pixelMetric(QStyle::PM_ScrollBarExtent) + m_pRights->verticalHeader()->sizeHint().width());
    }
    // Clearing comes before the test for a user, so that with no current user the table ends up
    // empty rather than showing the former user's rules.
    m_pRights->setRowCount(0);
    if (!m_pCurrentUser)
        return;
    // Row i shows rule i. The click and delete handlers use the row number as an index into
    // m_aRights, so rows must not be sorted or filtered on their own.
    for (size_t i = 0; i < m_pCurrentUser->m_aRights.size(); ++i)
    {
        const int nRow = int(i);
        m_pRights->insertRow(nRow);
        const CGpsShareUser::CGroupRights& rule = m_pCurrentUser->m_aRights[i];
        // Group 0 is the rule for all groups and has a fixed caption; other names come from the
        // database and are blank without one.
        const QString strGroup = rule.m_nGroupId == 0 ? QStringLiteral("Все группы ТС")
                                 : m_pDb               ? m_pDb->GetFirmName(rule.m_nGroupId)
                                                       : QString();
        auto* pGroup = new QTableWidgetItem(strGroup);
        pGroup->setData(c_nUserRole, int(i));
        m_pRights->setItem(nRow, 0, pGroup);
        for (int c = 1; c <= 4; ++c)
        {
            // The check box shows the bit; a click anywhere in the cell inverts it.
            auto* pCell = new QTableWidgetItem;
            // Leaving out the user-checkable flag keeps Qt from toggling the box itself. Otherwise
            // a click on the box would change it twice, once by Qt and once by
            // OnRightsCellClicked.
            pCell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_pRights->setItem(nRow, c, pCell);
        }
        ShowRuleRow(nRow);
    }
}

// Brings one row's boxes in line with the stored rule. The rule is the truth and the boxes only
// mirror it, so changes go into the rule first and are then shown through here.
void CShareRightsPg::ShowRuleRow(int nRow)
{
    if (!m_pCurrentUser || nRow < 0 || size_t(nRow) >= m_pCurrentUser->m_aRights.size())
        return;
    const QSignalBlocker block(m_pRights);
    const CGpsShareUser::CGroupRights& rule = m_pCurrentUser->m_aRights[size_t(nRow)];
    for (int c = 1; c <= 4; ++c)
        if (QTableWidgetItem* p = m_pRights->item(nRow, c))
            p->setCheckState(rule.HasRight(c - 1) ? Qt::Checked : Qt::Unchecked);
}

// Users 0 and 1 cannot be deleted, user 0 cannot be changed either, and the rule for all groups
// cannot be removed. The handlers repeat these tests themselves, so a change to a rule here has to
// be made there too. Call it after both the current user and the selected row of the rights table
// are settled, since it reads both.
void CShareRightsPg::UpdateButtons()
{
    const bool bBuiltIn = m_pCurrentUser && (m_pCurrentUser->m_nId == 0 || m_pCurrentUser->m_nId == 1);
    m_pDeleteUser->setEnabled(m_pCurrentUser && !bBuiltIn);
    m_pChangeUser->setEnabled(m_pCurrentUser && m_pCurrentUser->m_nId != 0);
    m_pAddUser->setEnabled(true);
    m_pAddRule->setEnabled(m_pCurrentUser != nullptr);
    const int nRow = FirstSelectedRow(m_pRights);
    m_pDeleteRule->setEnabled(m_pCurrentUser && nRow >= 0 && size_t(nRow) < m_pCurrentUser->m_aRights.size() &&
                              m_pCurrentUser->m_aRights[size_t(nRow)].m_nGroupId != 0);
}

// Turns the selected row back into its user. With nothing selected the current user becomes null,
// which empties the rights table and disables the buttons that need a user.
void CShareRightsPg::OnUserClicked()
{
    const int nRow = FirstSelectedRow(m_pUsers);
    m_pCurrentUser = nRow >= 0 ? reinterpret_cast<CGpsShareUser*>(
                                     m_pUsers->item(nRow, 0)->data(c_nUserRole).value<quintptr>())
                               : nullptr;
    FillRights();
    UpdateButtons();
}

// Inverts the right behind the clicked cell. A click in column 2 concerns right index 1, "Запись":
// set if it was clear, cleared if it was set. Column 0 holds the group's name, so a click there
// only refreshes the buttons.
void CShareRightsPg::OnRightsCellClicked(int nRow, int nColumn)
{
    if (m_pCurrentUser && nRow >= 0 && size_t(nRow) < m_pCurrentUser->m_aRights.size() && nColumn >= 1 &&
        nColumn <= 4)
    {
        CGpsShareUser::CGroupRights& rule = m_pCurrentUser->m_aRights[size_t(nRow)];
        rule.SetRight(nColumn - 1, rule.HasRight(nColumn - 1) == 0);
        ShowRuleRow(nRow);
    }
    UpdateButtons();
}

void CShareRightsPg::OnAddUser()
{
    CNewShareDlg dlg(this);
    dlg.SetShareInfo(m_pShareInfo.get());
    if (dlg.DoModal() != IDOK)
        return;
    uint32_t nId = 2;
    auto pUser = std::make_unique<CGpsShareUser>(nId);
    pUser->m_strName = dlg.GetValues().strName;
    pUser->m_strPassword = dlg.GetValues().strPassword;
    // A new user starts with one rule, for all groups and with full rights; narrowing it is left
    // to the rights table.
    pUser->SetGroupRights(0, SHARE_RIGHTS_ALL);
    // Taken before the move below, after which pUser is null.
    CGpsShareUser* pNew = pUser.get();
    m_pShareInfo->m_aUsers.push_back(std::move(pUser));
    {
        // Adds a row in the form FillUsers gives it and selects it without running OnUserClicked;
        // the current user is set and the rights filled right after the block.
        const QSignalBlocker block(m_pUsers);
        const int nRow = m_pUsers->rowCount();
        m_pUsers->insertRow(nRow);
        auto* pName = new QTableWidgetItem(pNew->GetDisplayName());
        pName->setData(c_nUserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(pNew)));
        m_pUsers->setItem(nRow, 0, pName);
        m_pUsers->setItem(nRow, 1, new QTableWidgetItem(pNew->GetPasswordText()));
        m_pUsers->clearSelection();
        m_pUsers->selectRow(nRow);
    }
    m_pCurrentUser = pNew;
    FillRights();
    UpdateButtons();
}

void CShareRightsPg::OnDeleteUser()
{
    // Built-in users stay, whatever state the button is in.
    if (!m_pCurrentUser || m_pCurrentUser->m_nId == 0 || m_pCurrentUser->m_nId == 1)
        return;
    auto& users = m_pShareInfo->m_aUsers;
    for (size_t i = 0; i < users.size(); ++i)
    {
        if (users[i].get() != m_pCurrentUser)
            continue;
        {
            // The row goes before the user does, because it is found by the user's address.
            // Signals are blocked, as removing the selected row can move the selection and would
            // set another current user in the middle of the deletion.
            const QSignalBlocker block(m_pUsers);
            for (int r = 0; r < m_pUsers->rowCount(); ++r)
                if (m_pUsers->item(r, 0)->data(c_nUserRole).value<quintptr>() == reinterpret_cast<quintptr>(m_pCurrentUser))
                {
                    m_pUsers->removeRow(r);
                    break;
                }
            m_pUsers->clearSelection();
        }
        // Destroys the user, so m_pCurrentUser points at nothing from here until it is set to null
        // below, ahead of the refills that would read it. The loop must stop here because the
        // indexes have shifted.
        users.erase(users.begin() + qsizetype(i));
        break;
    }
    m_pCurrentUser = nullptr;
    FillRights();
    UpdateButtons();
}

void CShareRightsPg::OnChangeUser()
{
    if (!m_pCurrentUser || m_pCurrentUser->m_nId == 0)
        return;
    CNewShareDlg dlg(this);
    dlg.SetShareInfo(m_pShareInfo.get(), m_pCurrentUser);
    CNewShareDlg::Values values;
    // Both fields start with the present password, so that pressing OK after changing only the
    // name keeps it. With the confirmation left empty, the dialog would refuse them as different.
    values.strPassword = m_pCurrentUser->m_strPassword;
    values.strConfirm = m_pCurrentUser->m_strPassword;
    dlg.SetValues(values);
    if (dlg.DoModal() != IDOK)
        return;
    m_pCurrentUser->m_strPassword = dlg.GetValues().strPassword;
    // User 1 keeps its stored name even though the dialog hands one back: what it returns there is
    // the display name it was opened with.
    if (m_pCurrentUser->m_nId != 1)
        m_pCurrentUser->m_strName = dlg.GetValues().strName;
    // The two cells are rewritten in place, so the selection, the current user and the rights
    // table need no refresh.
    const QSignalBlocker block(m_pUsers);
    for (int r = 0; r < m_pUsers->rowCount(); ++r)
        if (m_pUsers->item(r, 0)->data(c_nUserRole).value<quintptr>() == reinterpret_cast<quintptr>(m_pCurrentUser))
        {
            m_pUsers->item(r, 0)->setText(m_pCurrentUser->GetDisplayName());
            m_pUsers->item(r, 1)->setText(m_pCurrentUser->GetPasswordText());
        }
}

void CShareRightsPg::OnAddRule()
{
    if (!m_pCurrentUser)
        return;
    CNewGroupRightsDlg dlg(m_pDb, m_pCurrentUser, this);
    if (dlg.DoModal() != IDOK || !dlg.GetFirm())
        return;
    // The dialog offered only groups without a rule, so no existing rule of the user is the
    // target. The new one begins with full rights, to be cleared cell by cell.
    m_pCurrentUser->SetGroupRights(dlg.GetFirm()->m_nID, SHARE_RIGHTS_ALL);
    FillRights();
    if (m_pRights->rowCount() > 0)
        m_pRights->selectRow(m_pRights->rowCount() - 1);
    UpdateButtons();
}

void CShareRightsPg::OnDeleteRule()
{
    const int nRow = FirstSelectedRow(m_pRights);
    if (!m_pCurrentUser || nRow < 0 || size_t(nRow) >= m_pCurrentUser->m_aRights.size())
        return;
    // Copied out of the rule, since the erase below destroys the rule itself.
    const uint32_t nGroup = m_pCurrentUser->m_aRights[size_t(nRow)].m_nGroupId;
    if (nGroup == 0)
        return;
    auto& rules = m_pCurrentUser->m_aRights;
    for (auto it = rules.begin(); it != rules.end(); ++it)
        if (it->m_nGroupId == nGroup)
        {
            // Erasing invalidates the iterator, so the loop has to end here. The table is then
            // refilled, as later rules have moved up by one and rows must match their indexes.
            rules.erase(it);
            break;
        }
    FillRights();
    UpdateButtons();
}

// ---- CShareLogPg

CShareLogPg::CShareLogPg() : CPropertyPage(QStringLiteral("Общий доступ"))
{
    auto* pLayout = new QVBoxLayout(this);
    m_pMode = new QButtonGroup(this);
    auto* pLocal = Named(new QRadioButton(QStringLiteral("Использовать локальные параметры слежения"), this), "local");
    auto* pShared = Named(new QRadioButton(QStringLiteral("Использовать учетную запись организации"), this), "shared");
    // The ids 0 and 1 are the numbers DoDataExchange translates to and from bSharedAccount.
    m_pMode->addButton(pLocal, 0);
    m_pMode->addButton(pShared, 1);
    pLayout->addWidget(pLocal);
    pLayout->addWidget(pShared);

    auto* pGrid = new QGridLayout;
    pGrid->addWidget(Named(new QLabel(QStringLiteral("Учетная запись организации"), this), "accountLabel"), 0, 0);
    m_pOrgAccount = Named(new QLineEdit(this), "account");
    pGrid->addWidget(m_pOrgAccount, 0, 1);
    pGrid->addWidget(Named(new QLabel(QStringLiteral("Пароль организации"), this), "passwordLabel"), 1, 0);
    m_pOrgPassword = PasswordEdit("password");
    pGrid->addWidget(m_pOrgPassword, 1, 1);
    m_pCreate = Named(new QPushButton(QStringLiteral("Создать учетную запись..."), this), "create");
    pGrid->addWidget(m_pCreate, 2, 1);
    m_pAuthUser = Named(new QCheckBox(QStringLiteral("Аутентифицировать сотрудника или рабочее место"), this), "authUser");
    pGrid->addWidget(m_pAuthUser, 3, 0, 1, 2);
    m_pUserLoginLabel = Named(new QLabel(QStringLiteral("Логин пользователя"), this), "userLoginLabel");
    m_pUserLogin = Named(new QLineEdit(this), "userLogin");
    pGrid->addWidget(m_pUserLoginLabel, 4, 0);
    pGrid->addWidget(m_pUserLogin, 4, 1);
    m_pUserPasswordLabel = Named(new QLabel(QStringLiteral("Пароль пользователя"), this), "userPasswordLabel");
    m_pUserPassword = PasswordEdit("userPassword");
    pGrid->addWidget(m_pUserPasswordLabel, 5, 0);
    pGrid->addWidget(m_pUserPassword, 5, 1);
    m_pRights = Named(new QPushButton(QStringLiteral("Настройка прав доступа..."), this), "accessRights");
    pGrid->addWidget(m_pRights, 6, 1);
    pLayout->addLayout(pGrid);
    pLayout->addStretch(1);

    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);
    // Runs once the click has been fully handled, so the exchange reads the final state of the
    // buttons. The values must be read first, because ApplyEnabling looks at m_values and not at
    // the controls.
    connect(m_pTimer, &QTimer::timeout, this, [this] {
        UpdateData(true);
        ApplyEnabling();
    });
    // These are "clicked" signals, which come from the user, so a button set by the data exchange
    // does not start the timer.
    connect(pLocal, &QRadioButton::clicked, this, &CShareLogPg::OnModeClicked);
    connect(pShared, &QRadioButton::clicked, this, &CShareLogPg::OnModeClicked);
    connect(m_pAuthUser, &QCheckBox::clicked, this, &CShareLogPg::OnModeClicked);
    connect(m_pCreate, &QPushButton::clicked, this, &CShareLogPg::OnCreateAccount);
    connect(m_pRights, &QPushButton::clicked, this, &CShareLogPg::OnRights);
}

CShareLogPg::~CShareLogPg() = default;

// Serves both directions: the flag becomes a button number before the exchange and is read back
// from it after. When loading, nMode comes back unchanged; when saving, 1 means the organisation
// account and any other number counts as local.
void CShareLogPg::DoDataExchange(CDataExchange* pDX)
{
    int nMode = m_values.bSharedAccount ? 1 : 0;
    DDX_Radio(pDX, m_pMode, nMode);
    m_values.bSharedAccount = nMode == 1;
    DDX_Text(pDX, m_pOrgAccount, m_values.strOrgAccount);
    DDX_Text(pDX, m_pOrgPassword, m_values.strOrgPassword);
    DDX_Text(pDX, m_pUserLogin, m_values.strUserLogin);
    DDX_Text(pDX, m_pUserPassword, m_values.strUserPassword);
    DDX_Check(pDX, m_pAuthUser, m_values.bAuthUser);
}

bool CShareLogPg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    ApplyEnabling();
    return true;
}

// Two levels: the organisation's fields follow the mode, the user's fields need the mode and the
// check box together. With the box ticked but local mode chosen, everything is disabled. Texts in
// disabled fields are kept, so switching back shows them again.
void CShareLogPg::ApplyEnabling()
{
    const bool bShared = m_values.bSharedAccount;
    for (QWidget* p : std::initializer_list<QWidget*>{m_pOrgAccount, m_pOrgPassword, m_pCreate, m_pAuthUser, m_pRights})
        p->setEnabled(bShared);
    const bool bUser = bShared && m_values.bAuthUser;
    for (QWidget* p : std::initializer_list<QWidget*>{m_pUserLogin, m_pUserPassword, m_pUserLoginLabel, m_pUserPasswordLabel})
        p->setEnabled(bUser);
}

void CShareLogPg::OnModeClicked()
{
    // Starting a running timer restarts it, so clicks in quick succession lead to one update.
    m_pTimer->start(1);
}

// Settings given through SetShareInfo take precedence over the database's. The result can be null,
// in which case OnRights does nothing.
CGpsShareLogInfo* CShareLogPg::LiveShareInfo() const
{
    if (m_pShareInfo)
        return m_pShareInfo;
    return m_pDb ? m_pDb->GetShareInfo() : nullptr;
}

void CShareLogPg::OnCreateAccount()
{
    CNewShareDlg dlg(this);
    // Only the database is given, no sharing settings, and that makes the dialog create an account
    // on the service.
    dlg.SetDb(m_pDb);
    if (dlg.DoModal() != IDOK)
        return;
    // Collects what is typed in the page's other fields first; otherwise the UpdateData(false)
    // below would put their older values back.
    UpdateData(true);
    m_values.strOrgAccount = dlg.GetValues().strName;
    m_values.strOrgPassword = dlg.GetValues().strPassword;
    UpdateData(false);
}

void CShareLogPg::OnRights()
{
    CGpsShareLogInfo* pLive = LiveShareInfo();
    if (!pLive)
        return;
    // Rights confirmed earlier in this sheet are the ones to go on from.
    const CGpsShareLogInfo& source = m_pEditedRights ? *m_pEditedRights : *pLive;
    // Everything up to the sheet's OK happens on this copy, including a newly set administrator's
    // password, so cancelling at any step drops it all and leaves both the live settings and
    // earlier edits as they were.
    auto pCopy = std::make_unique<CGpsShareLogInfo>();
    pCopy->CopyFrom(source);
    // Has to come before the administrator is looked up, so that a built-in user the settings lack
    // is there to be found.
    pCopy->EnsureBuiltInUsers();
    CGpsShareUser* pAdmin = pCopy->GetAdministrator();
    if (pAdmin && pAdmin->m_strPassword.isEmpty())
    {
        // Without an administrator's password anyone at the desk could change every right:
        // one is set first.
        CNewShareDlg dlg(this);
        dlg.SetShareInfo(pCopy.get(), pAdmin);
        if (dlg.DoModal() != IDOK)
            return;
        // Only the password is taken over. The dialog accepts an empty one, so it is tested again
        // here and the sheet does not open without it.
        pAdmin->m_strPassword = dlg.GetValues().strPassword;
        if (pAdmin->m_strPassword.isEmpty())
            return;
    }
    else if (pAdmin)
    {
        CAskPswDlg ask(this);
        if (ask.DoModal() != IDOK)
            return;
        // Compared exactly, letter case included. After a mismatch the user has to press the
        // button again for another try.
        if (ask.GetPassword() != pAdmin->m_strPassword)
        {
            ShowMessageBox(QStringLiteral("Пароль указан неверно."), MB_OK, this);
            return;
        }
    }

    CPropertySheet sheet(QStringLiteral("Настройки общего доступа"), this);
    // Declared after the sheet and therefore destroyed before it. Should the sheet have become its
    // Qt parent, the page detaches itself first and is not deleted a second time.
    CShareRightsPg page;
    page.SetDb(m_pDb);
    page.SetShareInfo(*pCopy);
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    // A fresh copy is needed because the page dies with this call. It replaces rights confirmed
    // earlier and waits in m_pEditedRights; the live settings are not written here.
    auto pEdited = std::make_unique<CGpsShareLogInfo>();
    pEdited->CopyFrom(page.GetShareInfo());
    m_pEditedRights = std::move(pEdited);
}
