#pragma once
// SIGTERM, SIGHUP and SIGINT (what a log-out, a shut-down, a closed terminal and Ctrl-C send)
// end the program the orderly way. The handler does nothing but write the signal's number
// into a pipe; a socket notifier reads it on the UI thread, which then starts the exit. A
// second signal while the exit runs (a save that hangs, say) ends the process at once.

#include <QObject>

class QSocketNotifier;

class CSignalPipe : public QObject
{
    Q_OBJECT
public:
    explicit CSignalPipe(QObject* pParent = nullptr);
    // Gives the signals their default actions back.
    ~CSignalPipe() override;
    CSignalPipe(const CSignalPipe&) = delete;
    CSignalPipe& operator=(const CSignalPipe&) = delete;

    // Installs the handlers (one object per process). False, logged, when the pipe or a
    // handler cannot be set up; the signals then keep their default actions. A SIGHUP the
    // parent set to be ignored (nohup) stays ignored.
    bool Install();

signals:
    // On the UI thread, once, for the first of the signals.
    void Received(int nSignal);

private:
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bInstalled = false;
};
