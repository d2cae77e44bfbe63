/*
 * Carries a termination signal from an asynchronous handler into the Qt event loop. The handler
 * writes the signal number into a non-blocking pipe, whose read end wakes a socket notifier;
 * OnReadable() then drains the pipe and emits Received(). The descriptors and the flag are
 * file-level because a signal handler gets no object pointer, which limits the process to one
 * installed object at a time.
 */
#include "SignalPipe.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Install() and the destructor both walk this list, so a signal added here is also given back.
const int c_signals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler: the pipe's ends and whether a signal came already.
int s_fds[2] = {-1, -1};
std::atomic<int> s_nReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void OnExitSignal(int sig)
{
    // The handler may interrupt code between a failed call and its look at errno, so errno must
    // leave here unchanged.
    const int saved = errno;
    // exchange() reads and sets in one step: the first signal gets 0 back and goes on to the pipe,
    // the next gets the earlier number and takes the branch.
    if (s_nReceived.exchange(sig) != 0)
    {
        // The exit is under way and did not end: the default action ends the process now.
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        // The signal is blocked while its own handler runs, so the raised one stays pending and
        // takes the default action once the handler returns.
        errno = saved;
        return;
    }
    const char c = char(sig);
    if (::write(s_fds[1], &c, 1) < 0)
    {
        // A full or closed pipe: nothing more is safe to do here.
    }
    errno = saved;
}
}  // namespace

CSignalPipe::CSignalPipe(QObject* pParent) : QObject(pParent) {}

CSignalPipe::~CSignalPipe()
{
    if (!m_bInstalled)
        return;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The handlers go before the pipe is closed; otherwise a late signal could write to a closed
    // or reused descriptor. A signal that no longer points to OnExitSignal, or never did, is left
    // alone.
    for (int sig : c_signals)
    {
        struct sigaction now{};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == OnExitSignal)
            ::sigaction(sig, &dfl, nullptr);
    }
    delete m_pNotifier;
    ::close(s_fds[0]);
    ::close(s_fds[1]);
    // The -1 and the zero let a later object install itself afresh.
    s_fds[0] = s_fds[1] = -1;
    s_nReceived = 0;
}

bool CSignalPipe::Install()
{
    if (m_bInstalled || s_fds[0] >= 0)
        return m_bInstalled;
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the read loop end when the
    // pipe is empty. O_CLOEXEC keeps the pipe out of programs started from here.
    if (::pipe2(s_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        LogMessage("Cannot create the signal pipe: %s\n", std::strerror(errno));
        s_fds[0] = s_fds[1] = -1;
        return false;
    }
    m_pNotifier = new QSocketNotifier(qintptr(s_fds[0]), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CSignalPipe::OnReadable);
    m_bInstalled = true;

    struct sigaction sa{};
    sa.sa_handler = OnExitSignal;
    sigemptyset(&sa.sa_mask);
    // The three signals block each other while the handler runs, so it is not interrupted by
    // another of them.
    for (int sig : c_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    for (int sig : c_signals)
    {
        struct sigaction old{};
        if (sig == SIGHUP && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(sig, &sa, nullptr) != 0)
        {
            LogMessage("Cannot handle signal %d: %s\n", sig, std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

void CSignalPipe::OnReadable()
{
    char buf[16];
    int nSignal = 0;
    // Reads until the pipe is empty (EAGAIN ends the loop), retries after an interruption, and
    // keeps only the first byte as the signal to report.
    for (ssize_t n; (n = ::read(s_fds[0], buf, sizeof buf)) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!nSignal)
            nSignal = buf[0];
    }
    if (!nSignal)
        return;
    // One exit: later signals are the handler's own business.
    m_pNotifier->setEnabled(false);
    emit Received(nSignal);
}
