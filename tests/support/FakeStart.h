#pragma once
// Waiting for a fake that a test starts to say it is up (its first line, with its port). The
// wait lasts as long as the machine takes: many test programs starting their fakes at once on a
// loaded machine make it long. It ends early only when the fake ends (or closes its output)
// without the line; the bound is a last resort against a fake that hangs.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

inline constexpr int c_nFakeStartLastResortMs = 10 * 60 * 1000;

// The fake's first line, without its line end; empty when it ended or hung first.
inline QByteArray WaitForFakeLine(QProcess& process)
{
    const QDeadlineTimer deadline(c_nFakeStartLastResortMs);
    if (process.state() == QProcess::Starting && !process.waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 1))))
        return QByteArray();
    while (!process.canReadLine())
    {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return QByteArray();
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return process.readLine().trimmed();
}

// The same over a descriptor the fake writes to: bytes appended to line until it holds a line
// end; false when the other end closed or failed first, or the fake hung.
inline bool WaitForFakeLine(int fd, QByteArray& line)
{
    const QDeadlineTimer deadline(c_nFakeStartLastResortMs);
    while (!line.contains('\n'))
    {
        if (deadline.hasExpired())
            return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buf[1024];
        const ssize_t k = ::read(fd, buf, sizeof(buf));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        line.append(buf, k);
    }
    return true;
}
