#pragma once
// The hand-off between a second start and the running program: the program that holds the
// instance lock listens on a local socket beside it; a second start sends the support-phone
// text that begins the main window's title, and the running program brings that window forward.

#include <QObject>
#include <QString>

class QLocalServer;

inline constexpr char c_szSupportPhone[] = "(000)111-22-33";

// Restores the first top-level window whose title contains text when it is minimised and brings
// it (or its active pop-up) to the front; false when no window's title holds the text.
bool FindWindowByTitleProc(const QString& text);

// Asks the program that runs with its instance lock in dir to show its main window; false when
// no program answers within timeoutMs.
bool AskRunningInstanceToShow(const QString& dir, int timeoutMs = 5000);

class CInstanceServer : public QObject
{
    Q_OBJECT
public:
    explicit CInstanceServer(QObject* pParent = nullptr);
    ~CInstanceServer() override;
    // Listens in dir (the folder of the instance lock, which this process holds).
    bool Listen(const QString& dir);
    static QString SocketPath(const QString& dir);

signals:
    void ShowRequested(const QString& text);

private:
    void OnConnection();
    QLocalServer* m_pServer;
};
