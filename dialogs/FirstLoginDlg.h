#pragma once
// The first-login dialog: at the first start, while the tracking database holds no vehicle
// group, it asks for the registration number and password of the first tracking device and an
// organisation name, and checks number and password with the GIS service before it closes with
// OK. The check runs on a worker thread; the dialog stays responsive and Cancel ends it.

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

struct CSettingsValues;
class IAccountDb;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

struct CFirstLoginConfig
{
    bool bWebLogin = true;      // the check over HTTP; otherwise one datagram
    QString strGisServer;       // dotted IPv4 address for the datagram (":port" ignored)
    uint16_t nDatagramPort = 80;
    int nTimeoutSecs = 10;      // each of the datagram's send and answer
    int nSuccessPauseMs = 3000; // the success text stays this long before the dialog closes
    QString strSiteUrl;         // the service's web site behind "Хотите узнать больше?"
    QString strSupportPhone;
};

// The way of checking and the GIS server of the settings.
CFirstLoginConfig MakeFirstLoginConfig(const CSettingsValues& settings);

class CFirstLoginDlg : public QDialog
{
    Q_OBJECT
public:
    // pDb: the tracking database for the HTTP check; must outlive the dialog.
    CFirstLoginDlg(const CFirstLoginConfig& config, IAccountDb* pDb, QWidget* pParent = nullptr);
    // Ends a running check (at most a second) before the dialog goes.
    ~CFirstLoginDlg() override;

    // What was entered, read by the application after OK.
    struct Values
    {
        uint32_t nNumber = 0;
        QString strPassword;
        QString strOrganisation;
        bool bDontShow = false;
    };

    // OK: the check rules below; Cancel also ends a running check.
    void accept() override;
    void reject() override;
    bool IsChecking() const { return m_bChecking; }

    const Values& GetValues() const { return m_values; }
    // Message boxes (tests capture them); a message box with the application title by default.
    void SetMessageBox(std::function<void(const QString& text)> fnMessage) { m_fnMessage = std::move(fnMessage); }

private:
    bool TakeValues();
    void CheckOnServer();
    void OnCheckDone(int nResult, const QString& strError, const QStringList& messages);
    void SetBusy(bool bBusy);
    void StopWorker();

    Values m_values;
    std::function<void(const QString& text)> m_fnMessage;
    CFirstLoginConfig m_config;
    IAccountDb* m_pDb;
    QLineEdit* m_pNumber;
    QLineEdit* m_pPassword;
    QLabel* m_pStatus;
    QLineEdit* m_pOrganisation;
    QCheckBox* m_pDontShow;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;

    bool m_bChecking = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_worker;
};
