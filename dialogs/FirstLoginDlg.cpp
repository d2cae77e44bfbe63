/*
 * Builds the first-login window and runs at most one registration check at a time. OK copies the
 * fields into m_values, closes at once when the number is 0 and the window is not wanted again,
 * and otherwise hands copies of a non-zero number and its password to a worker thread. The worker
 * posts its result back to the UI thread, where it turns into a message or closes the dialog.
 * m_bStop is shared by both threads, while m_bChecking belongs to the UI thread and turns away a
 * second OK. A worker has to be joined before the next one starts and before the dialog is
 * destroyed.
 */
#include "FirstLoginDlg.h"

#include "account/AccountDb.h"
#include "account/TrackerLogin.h"
#include "core/Log.h"
#include "service/FirstLoginCheck.h"
#include "service/GisConnection.h"
#include "shell/AppSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Outcome of a check, carried as the plain int that OnCheckDone takes. checkHttpFailed is also the
// worker's starting value, so a path that sets nothing counts as a failure.
enum { checkAccepted = 0, checkRefused = 1, checkNoConnection = 2, checkStopped = 3, checkHttpFailed = 4 };

QLabel* Paragraph(const QString& text, QWidget* pParent)
{
    auto* p = new QLabel(text, pParent);
    p->setWordWrap(true);
    return p;
}

}  // namespace

// Port, timeout and success pause keep the defaults of CFirstLoginConfig, and the site address and
// support phone stay empty here.
CFirstLoginConfig MakeFirstLoginConfig(const CAppSettings& settings)
{
    CFirstLoginConfig c;
    c.bWebLogin = settings.m_bWebLogin != 0;
    c.strGisServer = settings.m_connection.strGisServer;
    return c;
}

CFirstLoginDlg::CFirstLoginDlg(const CFirstLoginConfig& config, IAccountDb* pDb, QWidget* pParent) :
    QDialog(pParent), m_config(config), m_pDb(pDb)
{
    setWindowTitle(QStringLiteral("Регистрационные данные"));
    // The messages of TakeValues, accept and OnCheckDone all go through this function, so it is
    // set before any of them can run.
    m_fnMessage = [this](const QString& text) { QMessageBox::information(this, GetAppTitle(), text); };

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(Paragraph(
        QStringLiteral("Эта программа предназначена для использования в системе слежения за подвижными объектами."), this));
    pLayout->addWidget(Paragraph(
        QStringLiteral("Она позволяет в реальном времени отображать на карте текущее местоположение наблюдаемого объекта "
                       "(группы объектов) и историю его перемещений, определять текущую скорость и пробег за период."),
        this));
    pLayout->addWidget(Paragraph(
        QStringLiteral("Система успешно используется в транспортных (такси, грузоперевозки) и иных предприятиях, "
                       "уделяющих внимание эффективности использования собственного транспорта."),
        this));
    pLayout->addWidget(Paragraph(
        QStringLiteral("Чтобы начать работу, достаточно установить на автомобиль (или автомобили) устройство слежения "
                       "системы (GPS-GSM модуль марки Семарис+) и зарегистрировать его, введя его данные ниже."),
        this));
    pLayout->addWidget(Paragraph(QStringLiteral("По вопросам работы системы и приобретения устройств обращайтесь по "
                                                "телефону %1.")
                                     .arg(m_config.strSupportPhone),
                                 this));
    auto* pLink = new QLabel(this);
    pLink->setObjectName(QStringLiteral("lnkSite"));
    pLink->setAlignment(Qt::AlignCenter);
    pLink->setTextFormat(Qt::RichText);
    pLink->setOpenExternalLinks(true);
    // The address lands inside an HTML attribute, so quotes and ampersands in it must be escaped
    // or they would break the link's markup.
    pLink->setText(QStringLiteral("<a href=\"%1\">Хотите узнать больше?</a>").arg(m_config.strSiteUrl.toHtmlEscaped()));
    pLayout->addWidget(pLink);

    auto* pGroup = new QGroupBox(QStringLiteral("Реквизиты устройства слежения (GPS-GSM модуля)"), this);
    auto* pGrid = new QGridLayout(pGroup);
    pGrid->addWidget(new QLabel(QStringLiteral("Регистрационный номер"), pGroup), 0, 0);
    m_pNumber = new QLineEdit(pGroup);
    m_pNumber->setObjectName(QStringLiteral("edtNumber"));
    // Limits typing to ten digits but not to 32 bits: 9999999999 still fits the pattern, which is
    // why TakeValues tests the range again.
    m_pNumber->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_pNumber));
    m_pNumber->setText(QStringLiteral("0"));
    pGrid->addWidget(m_pNumber, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Пароль"), pGroup), 1, 0);
    m_pPassword = new QLineEdit(pGroup);
    m_pPassword->setObjectName(QStringLiteral("edtPassword"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    pGrid->addWidget(m_pPassword, 1, 1);
    pLayout->addWidget(pGroup);

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("stcStatus"));
    pLayout->addWidget(m_pStatus);
    pLayout->addWidget(new QLabel(QStringLiteral("Название организации (справочная информация)"), this));
    m_pOrganisation = new QLineEdit(this);
    m_pOrganisation->setObjectName(QStringLiteral("edtOrganisation"));
    pLayout->addWidget(m_pOrganisation);
    m_pDontShow = new QCheckBox(QStringLiteral("Больше не показывать это окно"), this);
    m_pDontShow->setObjectName(QStringLiteral("chkDontShow"));
    pLayout->addWidget(m_pDontShow);

    auto* pButtons = new QDialogButtonBox(this);
    m_pOk = pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_pOk->setObjectName(QStringLiteral("btnOk"));
    m_pOk->setDefault(true);
    m_pCancel = pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    m_pCancel->setObjectName(QStringLiteral("btnCancel"));
    // Both signals lead to the overrides below and not straight to QDialog, so OK closes only
    // after its rules have passed.
    connect(pButtons, &QDialogButtonBox::accepted, this, &CFirstLoginDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CFirstLoginDlg::reject);
    pLayout->addWidget(pButtons);

    // Whatever the box's new state, OK now closes.
    connect(m_pDontShow, &QCheckBox::clicked, this, [this] { m_pOk->setText(QStringLiteral("Закрыть")); });
}

// Destroying a std::thread that is still joinable terminates the program, so the join has to
// happen here. A result already queued for this object is discarded by Qt together with it.
CFirstLoginDlg::~CFirstLoginDlg()
{
    StopWorker();
}

// The flag is raised before the join, because the datagram check is given it and could otherwise
// be waited for until its timeout. With no thread to join this only sets the flag.
void CFirstLoginDlg::StopWorker()
{
    m_bStop = true;
    if (m_worker.joinable())
        m_worker.join();
}

// Fills m_values completely or not at all: the number is the only field that can be refused, and
// it is tested before anything is stored.
bool CFirstLoginDlg::TakeValues()
{
    bool bOk = true;
    const QString text = m_pNumber->text().trimmed();
    // An empty field counts as 0. 4294967295 is accepted, while 4294967296 converts without error
    // in 64 bits and is then refused by the comparison.
    const qulonglong n = text.isEmpty() ? 0 : text.toULongLong(&bOk);
    if (!bOk || n > 0xFFFFFFFFull)
    {
        m_fnMessage(QStringLiteral("Введите целое число от 0 до 4294967295."));
        m_pNumber->setFocus();
        return false;
    }
    m_values.nNumber = uint32_t(n);
    m_values.strPassword = m_pPassword->text();
    m_values.bDontShow = m_pDontShow->isChecked();
    m_values.strOrganisation = m_pOrganisation->text();
    return true;
}

void CFirstLoginDlg::accept()
{
    // The first test keeps a running check from being joined by a second one and m_values from
    // changing under it.
    if (m_bChecking || !TakeValues())
        return;
    if (!m_values.bDontShow && m_values.nNumber == 0)
    {
        m_fnMessage(QStringLiteral("Идентификатор GPS-GSM модуля не указан"));
        return;
    }
    // 0 gets this far only with the box ticked, and then there is nothing to check. A non-zero
    // number goes to the server whether or not the box is ticked.
    if (m_values.nNumber == 0)
    {
        QDialog::accept();
        return;
    }
    CheckOnServer();
}

// Closes without joining, so Cancel does not wait for the network; the thread is joined by the
// destructor or by the next check.
void CFirstLoginDlg::reject()
{
    // The worker notices within a second; its answer is dropped.
    m_bStop = true;
    QDialog::reject();
}

// Cancel is left enabled on purpose of ending a check. The organisation field and the box stay
// editable too, but changes made there during a check do not reach m_values, which was filled when
// OK was pressed.
void CFirstLoginDlg::SetBusy(bool bBusy)
{
    m_bChecking = bBusy;
    m_pOk->setEnabled(!bBusy);
    m_pNumber->setEnabled(!bBusy);
    m_pPassword->setEnabled(!bBusy);
    if (bBusy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void CFirstLoginDlg::CheckOnServer()
{
    if (m_worker.joinable())
        m_worker.join();  // a finished earlier check
    // Must be cleared before the thread starts: a flag left from an earlier Cancel would stop the
    // new check and make OnCheckDone drop its answer.
    m_bStop = false;
    SetBusy(true);
    if (!m_config.bWebLogin)
        m_pStatus->setText(QStringLiteral("Регистрация на GIS-сервере ..."));

    // The worker gets its own copies, so it does not read m_config or m_values while the UI thread
    // may be using them.
    const CFirstLoginConfig config = m_config;
    const uint32_t nNumber = m_values.nNumber;
    const QString password = m_values.strPassword;
    IAccountDb* pDb = m_pDb;
    m_worker = std::thread([this, config, nNumber, password, pDb] {
        int nResult = checkHttpFailed;
        QString strError;
        QStringList messages;
        if (config.bWebLogin)
        {
            // The operation's own message boxes are shown afterwards on the UI thread.
            CServiceMessageCapture capture;
            QString error;
            // Without a database the HTTP check is skipped and the result stays checkHttpFailed.
            if (pDb && CheckTrackerLogin(error, nNumber, password, pDb, true))
                nResult = checkAccepted;
            messages = capture.m_texts;
        }
        else
        {
            switch (CheckFirstLoginDatagram(config.strGisServer, config.nDatagramPort, nNumber, password,
                                            config.nTimeoutSecs, m_bStop, strError))
            {
            case EFirstLoginResult::accepted: nResult = checkAccepted; break;
            case EFirstLoginResult::refused: nResult = checkRefused; break;
            case EFirstLoginResult::noConnection: nResult = checkNoConnection; break;
            case EFirstLoginResult::stopped: nResult = checkStopped; break;
            }
        }
        // The dialog joins this thread before it goes, so it still exists here.
        QMetaObject::invokeMethod(
            this, [this, nResult, strError, messages] { OnCheckDone(nResult, strError, messages); }, Qt::QueuedConnection);
    });
}

void CFirstLoginDlg::OnCheckDone(int nResult, const QString& strError, const QStringList& messages)
{
    // Comes before the stop test, so that m_bChecking is cleared even when the answer is dropped
    // and a later OK is not blocked.
    SetBusy(false);
    if (m_bStop || nResult == checkStopped)
        return;
    switch (nResult)
    {
    // SetBusy has just enabled OK again, so this case has to disable it once more for the length
    // of the pause.
    case checkAccepted:
        m_pStatus->setText(QStringLiteral("Регистрация прошла успешно."));
        // Left on screen a moment so that it can be read; the dialog stays responsive.
        m_pOk->setEnabled(false);
        // Calls the base accept, since the override would start another check. With the dialog as
        // context object the timer does not fire once the dialog has been destroyed.
        QTimer::singleShot(m_config.nSuccessPauseMs, this, [this] { QDialog::accept(); });
        break;
    case checkRefused:
        m_fnMessage(QStringLiteral("Неправильный идентификатор или пароль"));
        break;
    case checkNoConnection:
        // The technical reason goes to the log only; the user gets a fixed text.
        LogMessage("%s\n", qUtf8Printable(strError));
        m_fnMessage(QStringLiteral("Не удалось соединиться с GIS-сервером для проверки регистрационных данных. "
                                   "Проверьте, открыт ли доступ в Интернет по протоколу UDP (порт 80)."));
        break;
    // Covers checkHttpFailed: the texts captured on the worker are shown here one after another,
    // and with none captured no box appears.
    default:
        for (const QString& text : messages)
            m_fnMessage(text);
        break;
    }
}
