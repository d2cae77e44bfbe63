/*
 * Tries a tracker's number and password against the GIS server and reduces what happens to one
 * result code. A request with a single item is sent once, then the reply is awaited, and socket
 * exceptions end in the outer handler as noConnection with their text.
 */
#include "FirstLoginCheck.h"

#include "BlockingSocket.h"
#include "GisPacket.h"
#include "core/Crc32.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

EFirstLoginResult CheckFirstLoginDatagram(const QString& strServer, uint16_t nPort, uint32_t nNumber,
                                          const QString& password, int nTimeoutSecs, const std::atomic<bool>& stop,
                                          QString& strError)
{
    try
    {
        CGisSocket socket;
        socket.Create(SOCK_DGRAM);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(nPort);
        const QByteArray host = strServer.section(QLatin1Char(':'), 0, 0).trimmed().toLatin1();
        if (inet_pton(AF_INET, host.constData(), &to.sin_addr) != 1)
        {
            // inet_pton returns 0 for malformed text without setting errno, and the exception
            // takes its code from errno, so a code is set by hand.
            errno = EDESTADDRREQ;
            throw CBlockingSocketException("SendDatagram");
        }

        CGisLoginRequest request;
        request.m_byDeviceKind = CGisLoginRequest::deviceVehicle;
        request.SetItemCount(1);
        request.m_items[0].dwNumber = nNumber;
        request.m_items[0].dwPasswordCrc = CalcStringCrc32(password);
        socket.SendPacket(request, to, nTimeoutSecs);

        // The wait goes in one-second slices so that a stop is seen; datagrams from anywhere but
        // the server's address and port are dropped by the socket.
        CGisLoginReply reply;
        // With nTimeoutSecs 3 the third empty slice brings nLeft to 0 and rethrows; with 0 or less
        // one slice still runs.
        for (int nLeft = nTimeoutSecs;;)
        {
            try
            {
                socket.ReceiveLoginReply(reply, to, 1);
                break;
            }
            catch (const CBlockingSocketException& e)
            {
                if (!e.IsTimeout())
                    throw;
                // Tested before the countdown, so a stop during the last slice gives stopped, not
                // noConnection. A reply that arrives within a slice is still evaluated.
                if (stop)
                    return EFirstLoginResult::stopped;
                if (--nLeft <= 0)
                    throw;
            }
        }
        return reply.m_header.m_dwSessionId != 0 && reply.m_status[0] != 0 ? EFirstLoginResult::accepted
                                                                           : EFirstLoginResult::refused;
    }
    catch (const CBlockingSocketException& e)
    {
        strError = e.GetErrorMessage();
        return EFirstLoginResult::noConnection;
    }
}
