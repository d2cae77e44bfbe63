#pragma once
// A blocking datagram socket with time-outs (POSIX sockets and poll), and the GIS socket that
// sends packets over it for the datagram login.

#include <QString>
#include <exception>
#include <netinet/in.h>
#include <string>

class CGisLoginRequest;
class CGisLoginReply;

class CBlockingSocketException : public std::exception
{
public:
    // A failed operation: the text is its name, the error is errno at construction.
    explicit CBlockingSocketException(const char* pszOperation);
    // TRUE: "Таймаут"; FALSE: "Неизвестная ошибка". No error code.
    explicit CBlockingSocketException(bool bTimeout);

    const char* what() const noexcept override { return m_strWhat.c_str(); }
    // "Ошибка #%d: %s " with a non-zero error code, else "Ошибка: %s".
    QString GetErrorMessage() const;
    bool IsTimeout() const { return m_bTimeout; }

    int m_nError = 0;
    QString m_strMessage;

private:
    bool m_bTimeout = false;
    std::string m_strWhat;
};

class CBlockingSocket
{
public:
    CBlockingSocket() = default;
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;
    virtual ~CBlockingSocket();

    virtual void Cleanup();
    // Opens an AF_INET socket of the given type (SOCK_DGRAM).
    virtual void Create(int nType);
    virtual void Close();
    // Waits up to nSecs for the socket to be writable (0: no wait), then sends.
    virtual int SendDatagram(const void* pData, size_t nLength, const sockaddr_in& to, int nSecs);
    // Waits up to nSecs for a datagram (0: without limit); the sender goes into from.
    virtual int ReceiveDatagram(void* pBuffer, size_t nSize, sockaddr_in& from, int nSecs);

    bool IsOpen() const { return m_hSocket >= 0; }

protected:
    // Waits for events within nTimeoutMs (-1: without limit); false on time-out.
    bool Wait(short events, int nTimeoutMs);

    int m_hSocket = -1;
};

class CGisSocket : public CBlockingSocket
{
public:
    // Sets the packet's checksum and sends its `length` bytes as one datagram.
    void SendPacket(CGisLoginRequest& packet, const sockaddr_in& to, int nSecs);
    // Waits up to nSecs for the answer to a login request: only a datagram from the server's
    // address and port, of 442 bytes and of type 1, is taken; anything else is dropped and the
    // wait goes on. Raises the time-out exception when none came.
    void ReceiveLoginReply(CGisLoginReply& reply, const sockaddr_in& server, int nSecs);
};
