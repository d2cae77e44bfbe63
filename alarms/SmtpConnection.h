#pragma once
// A small blocking SMTP client for the alarm e-mails: connection, greeting, STARTTLS and
// AUTH LOGIN, envelope and data. Every wait is bounded (10 s per address to connect, 30 s per
// reply by default), so the calling thread blocks for the whole exchange and must never be the
// UI thread. The password is never written to the log or to an error text.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class CExtMimeMessage;
class QSslSocket;

// How a connection reaches its server and whom it trusts.
struct CSmtpSettings
{
    QString strServer;         // host name; empty: "Host name undefined"
    uint16_t nPort = 25;
    QString strUser;           // empty: no authentication
    QString strPassword;       // never logged
    QString strCaFile;         // PEM certificates trusted besides the system's; empty: the system's only
    bool bAllowPlainAuth = false;  // AUTH LOGIN also on a connection that is not encrypted
    int nConnectTimeoutMs = 10000;  // per resolved address
    int nReplyTimeoutMs = 30000;    // per reply
    // The addresses of a host name, in the order to try; empty: the system's resolver.
    std::function<QList<QHostAddress>(const QString&)> resolve;
};

class CSmtpConnection
{
public:
    // The longest reply line and the most bytes of one reply that are read.
    static constexpr int c_nMaxReplyLine = 1000;
    static constexpr int c_nMaxReply = 16384;
    // The longest address RCPT TO carries.
    static constexpr int c_nMaxAddress = 988;
    // The longest error text Connect gives.
    static constexpr int c_nMaxError = 511;

    explicit CSmtpConnection(CSmtpSettings settings);
    CSmtpConnection(const CSmtpConnection&) = delete;
    CSmtpConnection& operator=(const CSmtpConnection&) = delete;
    // Closes the connection (QUIT first while the dialogue is in step).
    ~CSmtpConnection();

    // Connects, greets the server, secures the connection whenever the server offers STARTTLS
    // (a failed handshake ends it: nothing goes on in clear text) and, with a user name,
    // authenticates. On failure strError holds the reason and nothing stays open.
    bool Connect(QString& strError);
    // The AUTH LOGIN exchange after EHLO (and STARTTLS when the server offers it).
    bool AuthLogin();
    // One message on the open connection: the envelope from strFrom (empty: the message's
    // sender) to strRecipients (empty: the message's To, Cc and Bcc), then the data. A refused
    // envelope sends RSET. TRUE only when the server accepted the message.
    bool SendMessage(const CExtMimeMessage& msg, const QString& strRecipients = QString(),
                     const QString& strFrom = QString());
    // One RCPT TO per address of the text (separated by ',', ';' or blanks); with bWaitReply
    // each must be answered 250 or 251.
    bool SendRcptTo(const QString& strRecipients, bool bWaitReply);
    // RSET; a refusal closes the connection.
    bool SendReset();
    // TRUE when it closed an open connection.
    bool Close();

    // How far the bytes received make a reply.
    enum class EParse
    {
        Ok,      // a whole reply: taken from the front of the bytes
        More,    // not whole yet
        Failed,  // malformed or too long: the dialogue is lost
    };
    // Reads one reply (lines "ddd-text" ending with "ddd text", one code) from the front of
    // inbuf: reply gets its lines joined by CR LF (as far as they go when not Ok) and code its
    // code; inbuf keeps what follows it.
    static EParse TakeReply(QByteArray& inbuf, QByteArray& reply, int& code);

    bool IsConnected() const { return m_socket != nullptr; }
    // The C library's error number of the last failed network step (ETIMEDOUT, ECONNREFUSED,
    // ...); 0 when no network step failed (a refusal by the server, a check of our own).
    int GetLastError() const { return m_nLastError; }
    // The last reply as read (lines joined by CR LF), for the tests and the error texts.
    const QByteArray& GetLastReply() const { return m_reply; }

private:
    enum class EReply
    {
        Ok,       // a whole reply was read
        Failed,   // time-out, closed connection or malformed reply: the dialogue is lost
    };

    bool ConnectSocket(QString& strError);
    bool Greet(QString& strError);
    // EHLO; on 250 the reply's extensions are kept.
    bool Ehlo(const QByteArray& host);
    bool StartTls();
    // Sends a command line (CR LF added).
    bool SendLine(const QByteArray& line);
    bool Flush();
    EReply ReadReply();
    // Sends the command and reads the reply; TRUE when the reply's code is one of the codes.
    bool Command(const QByteArray& line, std::initializer_list<int> codes);
    bool ReplyIs(std::initializer_list<int> codes) const;
    bool HasCapability(const QByteArray& keyword) const;
    bool HasAuthLogin() const;
    bool SendData(const QByteArray& message);
    void Drop();

    CSmtpSettings m_settings;
    std::unique_ptr<QSslSocket> m_socket;
    QByteArray m_inbuf;       // bytes read but not yet taken into a reply
    QByteArray m_reply;       // the last reply
    int m_nReplyCode = 0;
    QList<QByteArray> m_capabilities;  // the EHLO reply's keyword lines, upper case
    bool m_bInStep = false;   // the last reply was read whole: QUIT may be sent
    int m_nLastError = 0;
};
