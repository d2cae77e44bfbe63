/*
 * Moves single datagrams over a POSIX socket and turns each failure into an exception that carries
 * its own text. The transfer calls first go through Wait, which polls the socket for the time
 * allowed, and only then touch the data. The GIS socket adds the checksum on the way out and a
 * filter on the way in, so its caller gets either a matching login reply or an exception.
 */
#include "BlockingSocket.h"

#include "GisPacket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// m_nError is declared before m_strMessage and so is initialised first: errno is read before the
// string conversion could change it.
CBlockingSocketException::CBlockingSocketException(const char* pszOperation)
    : m_nError(errno), m_strMessage(QString::fromUtf8(pszOperation))
{
    // The text is stored now because what() may not throw and returns a pointer that must stay
    // valid as long as the exception.
    m_strWhat = GetErrorMessage().toStdString();
}

CBlockingSocketException::CBlockingSocketException(bool bTimeout)
    : m_strMessage(bTimeout ? QStringLiteral("Таймаут") : QStringLiteral("Неизвестная ошибка")),
      m_bTimeout(bTimeout)
{
    m_strWhat = GetErrorMessage().toStdString();
}

QString CBlockingSocketException::GetErrorMessage() const
{
    if (m_nError != 0)
        return QStringLiteral("Ошибка #%1: %2 ").arg(m_nError).arg(m_strMessage);
    return QStringLiteral("Ошибка: %1").arg(m_strMessage);
}

// ---------------------------------------------------------------------------------------------

CBlockingSocket::~CBlockingSocket()
{
    if (m_hSocket >= 0)
        Cleanup();
}

// Ignores the result of close, unlike Close, so the destructor can use it without throwing.
void CBlockingSocket::Cleanup()
{
    if (m_hSocket >= 0)
        ::close(m_hSocket);
    m_hSocket = -1;
}

void CBlockingSocket::Create(int nType)
{
    m_hSocket = ::socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0)
        throw CBlockingSocketException("Create");
}

void CBlockingSocket::Close()
{
    if (m_hSocket < 0)
        return;
    // The member is reset before close, so a throw leaves the object closed and the destructor
    // does not close the same number again, which may by then belong to another file.
    int fd = m_hSocket;
    m_hSocket = -1;
    if (::close(fd) != 0)
        throw CBlockingSocketException("Close");
}

bool CBlockingSocket::Wait(short events, int nTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so an interrupted poll does not restart the full time: with 5000 ms and a signal
    // after 2000, the next poll gets 3000.
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs < 0 ? 0 : nTimeoutMs);
    for (;;)
    {
        int nWait = nTimeoutMs;
        if (nTimeoutMs > 0)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            nWait = left > 0 ? int(left) : 0;
        }
        pollfd pfd{m_hSocket, events, 0};
        int n = ::poll(&pfd, 1, nWait);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the transfer call report the error
    }
}

int CBlockingSocket::SendDatagram(const void* pData, size_t nLength, const sockaddr_in& to, int nSecs)
{
    if (m_hSocket < 0 || !Wait(POLLOUT, nSecs * 1000))
        throw CBlockingSocketException(true);
    ssize_t n = ::sendto(m_hSocket, pData, nLength, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (n < 0)
        throw CBlockingSocketException("SendDatagram");
    return int(n);
}

int CBlockingSocket::ReceiveDatagram(void* pBuffer, size_t nSize, sockaddr_in& from, int nSecs)
{
    // Zero becomes -1, which poll takes as no limit. A closed socket is reported as a time-out as
    // well.
    if (m_hSocket < 0 || !Wait(POLLIN, nSecs == 0 ? -1 : nSecs * 1000))
        throw CBlockingSocketException(true);
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(m_hSocket, pBuffer, nSize, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        throw CBlockingSocketException("ReceiveDatagram");
    return int(n);
}

// ---------------------------------------------------------------------------------------------

void CGisSocket::SendPacket(CGisLoginRequest& packet, const sockaddr_in& to, int nSecs)
{
    packet.SetChecksum();
    SendDatagram(&packet, std::min<size_t>(packet.m_header.m_wLength, sizeof(packet)), to, nSecs);
}

void CGisSocket::ReceiveLoginReply(CGisLoginReply& reply, const sockaddr_in& server, int nSecs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait, so a stream of dropped datagrams cannot prolong it. With
    // nSecs 0 the time-out is raised at once, whereas ReceiveDatagram would wait without limit.
    const auto deadline = Clock::now() + std::chrono::seconds(nSecs);
    // One byte more than the reply, so that a longer datagram is told apart.
    uint8_t buf[sizeof(CGisLoginReply) + 1];
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (m_hSocket < 0 || left <= 0 || !Wait(POLLIN, int(left)))
            throw CBlockingSocketException(true);
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = ::recvfrom(m_hSocket, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            throw CBlockingSocketException("ReceiveDatagram");
        if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
            continue;
        // The size is compared first: after a short datagram the type byte may not have been
        // filled.
        if (size_t(n) != sizeof(CGisLoginReply) || buf[6] != GIS_PACKET_LOGIN_REPLY)
            continue;
        // The caller's reply is written only after the checks, so it is unchanged when an
        // exception leaves.
        std::memcpy(&reply, buf, sizeof(reply));
        return;
    }
}
