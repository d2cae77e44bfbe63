/*
 * Carries on a blocking SMTP dialogue over one socket: connect, greeting, optional TLS and login,
 * messages, QUIT. Connect must succeed first; without a socket the sending methods return false. A
 * command goes out through SendLine, and ReadReply leaves the answer in m_reply and m_nReplyCode,
 * where the callers check it. m_bInStep tells whether the last reply was read whole and another
 * command may follow; Close and SendMessage use it to choose between a polite end and simply
 * dropping the connection.
 */
#include "alarms/SmtpConnection.h"

#include "alarms/ExtMimeMessage.h"
#include "core/Cp1251.h"
#include "core/Log.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>
#include <cctype>
#include <cerrno>

namespace {

const QByteArray c_crlf = QByteArrayLiteral("\r\n");

// An address of the envelope: no line break, NUL, blank or angle bracket can end the command,
// and nothing outside ASCII, which SMTP without extensions cannot carry.
bool IsSafeAddress(const QString& s)
{
    return s.size() <= CSmtpConnection::c_nMaxAddress && CExtMimeMessage::IsAsciiAddress(s);
}

// A reply as it may appear in an error text and the log: one line of printable characters.
QString ReplyText(const QByteArray& reply)
{
    // The reply is cut before it is decoded, then control characters become blanks and
    // simplified() merges them: "550-No", a line break and "550 user" give "550-No 550 user".
    QByteArray b = reply.left(CSmtpConnection::c_nMaxError);
    for (char& c : b)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return Cp1251Decode(b).simplified();
}

// The EHLO/HELO argument: the host name when it is a plain domain, else the address literal.
QByteArray HeloName(const QHostAddress& local)
{
    const QString host = QSysInfo::machineHostName();
    // One unsuitable character rules the whole name out: "my_pc" has an underscore, so the address
    // literal is used. The test against 0x80 is needed because isLetterOrNumber also accepts
    // letters outside ASCII.
    bool bPlain = !host.isEmpty() && host.size() <= 255;
    for (QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            bPlain = false;
    if (bPlain)
        return host.toLatin1();
    // Without an address there is no literal either; Greet turns the empty result into an error.
    if (local.isNull())
        return QByteArray();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toLatin1() + "]";
    return "[" + local.toString().toLatin1() + "]";
}

// The socket's error as the C library's error number, for the log.
int ErrnoOf(QAbstractSocket::SocketError error)
{
    // The mapping is approximate: errors without a case of their own come out as EIO, and an
    // unknown one as 0.
    switch (error)
    {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    case QAbstractSocket::UnsupportedSocketOperationError: return EAFNOSUPPORT;
    case QAbstractSocket::SslHandshakeFailedError: return EPROTO;
    case QAbstractSocket::UnknownSocketError: return 0;
    default: return EIO;
    }
}

}  // namespace

CSmtpConnection::CSmtpConnection(CSmtpSettings settings) : m_settings(std::move(settings)) {}

CSmtpConnection::~CSmtpConnection()
{
    // Close may send QUIT and wait for the answer, so destroying an open connection can block for
    // a while.
    Close();
}

bool CSmtpConnection::Connect(QString& strError)
{
    strError.clear();
    m_nLastError = 0;
    if (m_settings.strServer.isEmpty())
    {
        strError = QStringLiteral("Host name undefined");
        return false;
    }
    // An open connection is left as it is; the caller has to Close it before connecting anew.
    if (m_socket)
    {
        strError = QStringLiteral("Already connected");
        return false;
    }
    // When the greeting fails, the socket is already in m_socket. Close removes it, since
    // otherwise the next Connect would report "Already connected".
    if (!ConnectSocket(strError) || !Greet(strError))
    {
        strError.truncate(c_nMaxError);
        Close();
        return false;
    }
    return true;
}

bool CSmtpConnection::ConnectSocket(QString& strError)
{
    const QList<QHostAddress> addresses = m_settings.resolve ? m_settings.resolve(m_settings.strServer)
                                                             : QHostInfo::fromName(m_settings.strServer).addresses();
    if (addresses.isEmpty())
    {
        strError = QStringLiteral("Cannot find address for host name");
        return false;
    }
    // Each address in turn, with a time of its own.
    for (const QHostAddress& address : addresses)
    {
        // Each attempt gets a fresh socket, and only a connected one becomes m_socket. With three
        // addresses that do not answer, the call can take three times the connect timeout.
        auto socket = std::make_unique<QSslSocket>();
        socket->connectToHost(address, m_settings.nPort);
        if (socket->waitForConnected(m_settings.nConnectTimeoutMs))
        {
            m_socket = std::move(socket);
            // Bytes and capabilities of an earlier connection must not be taken for this server's.
            m_inbuf.clear();
            m_capabilities.clear();
            return true;
        }
        m_nLastError = ErrnoOf(socket->error());
        socket->abort();
    }
    strError = QStringLiteral("Cannot connect to host");
    return false;
}

bool CSmtpConnection::Greet(QString& strError)
{
    // The server speaks first, so its 220 greeting has to be read before any command is sent. On
    // failure m_reply may hold only part of a reply, or nothing.
    if (ReadReply() != EReply::Ok || !ReplyIs({220}))
    {
        strError = QStringLiteral("Server respond %1").arg(ReplyText(m_reply));
        return false;
    }
    const QByteArray host = HeloName(m_socket->localAddress());
    if (host.isEmpty())
    {
        strError = QStringLiteral("Cannot get local host name");
        return false;
    }
    const QString strHost = QString::fromLatin1(host);
    if (m_settings.strUser.isEmpty())
    {
        // EHLO tells whether the server offers TLS; HELO only where EHLO is not known.
        if (!Ehlo(host))
        {
            // m_bInStep separates a refused EHLO from a lost connection, where HELO would be
            // pointless. Only 500 and 502, command unknown or not implemented, lead to HELO; a
            // 550, say, ends the attempt.
            if (!m_bInStep || !ReplyIs({500, 502}) || !Command("HELO " + host, {250}))
            {
                strError = QStringLiteral("HELLO Failed for %1").arg(strHost);
                return false;
            }
            return true;
        }
        // Offered TLS is taken, and a failed one ends the exchange: the message carries the
        // switch-off links, which must not go in clear text.
        if (HasCapability("STARTTLS") && (!StartTls() || !Ehlo(host)))
        {
            strError = QStringLiteral("STARTTLS failed with %1").arg(m_settings.strServer);
            return false;
        }
        return true;
    }
    // With a user name there is no fallback to HELO, because only the EHLO reply lists the login
    // mechanisms.
    if (!Ehlo(host))
    {
        strError = QStringLiteral("EHLO failed for %1").arg(strHost);
        return false;
    }
    if (!AuthLogin())
    {
        strError = QStringLiteral("Failed to authenticate %1").arg(m_settings.strUser);
        return false;
    }
    return true;
}

// Moves to TLS where it is offered, then runs AUTH LOGIN: the command, the user name, the
// password. True means the server answered the password with 235.
bool CSmtpConnection::AuthLogin()
{
    if (!m_socket)
        return false;
    const QString& server = m_settings.strServer;
    if (!m_socket->isEncrypted())
    {
        // bAllowPlainAuth matters only when STARTTLS is not offered: an offered handshake that
        // fails ends the login, whatever the setting.
        if (HasCapability("STARTTLS"))
        {
            if (!StartTls())
                return false;
            // What the server said before the handshake no longer counts (RFC 3207).
            if (!Ehlo(HeloName(m_socket->localAddress())))
                return false;
        }
        else if (!m_settings.bAllowPlainAuth)
        {
            LogMessage("SMTP: %s offers no STARTTLS; the credentials are not sent unencrypted\n", qUtf8Printable(server));
            return false;
        }
    }
    // Checked after the second EHLO, because a server may offer its login mechanisms only inside
    // TLS.
    if (!HasAuthLogin())
    {
        LogMessage("SMTP: %s offers no AUTH LOGIN\n", qUtf8Printable(server));
        return false;
    }
    if (!Command("AUTH LOGIN", {334}))
        return false;

    // The code is the reply expected after the answer: 334 after the user name, as the password
    // prompt follows, and 235 after the password. The answer is a reference into m_settings, which
    // outlives the steps.
    struct Step
    {
        QByteArray prompt;
        const QString& answer;
        int code;
    };
    const Step steps[] = {{QByteArrayLiteral("username:"), m_settings.strUser, 334},
                          {QByteArrayLiteral("password:"), m_settings.strPassword, 235}};
    // In the first round m_reply is still the answer to AUTH LOGIN, in the second the answer to
    // the user name.
    for (const Step& step : steps)
    {
        // "334 " and the Base64 prompt, which must name what is asked (in any case).
        const auto decoded = QByteArray::fromBase64Encoding(m_reply.mid(4).trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // Only the beginning is compared, in lower case: "Username:" matches, also with more text
        // behind it, while a bare "User" is too short.
        if (!decoded || decoded.decoded.size() < step.prompt.size() ||
            decoded.decoded.left(step.prompt.size()).toLower() != step.prompt)
        {
            // The server waits for an answer: "*" cancels the exchange (RFC 4954).
            if (SendLine("*"))
                ReadReply();
            return false;
        }
        // One unbroken Base64 line per answer.
        if (!Command(step.answer.toUtf8().toBase64(), {step.code}))
            return false;
    }
    return true;
}

bool CSmtpConnection::StartTls()
{
    const QString& server = m_settings.strServer;
    // All that can fail locally, TLS support and the certificate file, is settled before STARTTLS
    // is sent: after its 220 the server expects a handshake and no further commands.
    if (!QSslSocket::supportsSsl())
    {
        LogMessage("SMTP: TLS is not available here; %s is not asked for STARTTLS\n", qUtf8Printable(server));
        return false;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // A certificate that does not verify makes the handshake fail instead of merely being
    // reported.
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    if (!m_settings.strCaFile.isEmpty())
    {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(m_settings.strCaFile, QSsl::Pem);
        if (certs.isEmpty())
        {
            LogMessage("SMTP: no certificate can be read from %s\n", qUtf8Printable(m_settings.strCaFile));
            return false;
        }
        // These certificates are added to the default ones and do not replace them.
        conf.addCaCertificates(certs);
    }
    if (!Command("STARTTLS", {220}))
        return false;
    if (!m_inbuf.isEmpty())
    {
        // Bytes sent ahead of the handshake would be taken as replies from inside TLS.
        LogMessage("SMTP: %s sent data ahead of the TLS handshake\n", qUtf8Printable(server));
        // With the flag cleared, Close drops the connection without sending QUIT to a server that
        // is waiting for a handshake.
        m_bInStep = false;
        return false;
    }
    // No command may be sent during the handshake; the flag comes back only once the channel is
    // encrypted.
    m_bInStep = false;
    m_socket->setSslConfiguration(conf);
    // The socket was connected to a bare address, so the name the certificate must match has to be
    // given explicitly.
    m_socket->setPeerVerifyName(server);
    m_socket->startClientEncryption();
    if (!m_socket->waitForEncrypted(m_settings.nReplyTimeoutMs))
    {
        m_nLastError = ErrnoOf(m_socket->error());
        QStringList errors;
        for (const QSslError& e : m_socket->sslHandshakeErrors())
            errors << e.errorString();
        // The handshake list holds certificate problems only; for a timeout or a closed connection
        // the reason is in errorString.
        if (errors.isEmpty())
            errors << m_socket->errorString();
        LogMessage("SMTP: TLS with %s failed: %s\n", qUtf8Printable(server), qUtf8Printable(errors.join(QStringLiteral("; "))));
        return false;
    }
    // No reply follows the handshake, so ReadReply cannot set the flag; it is set here for the
    // next command.
    m_bInStep = true;
    // The list from before TLS is void, so callers must send EHLO again before they ask for a
    // capability.
    m_capabilities.clear();
    return true;
}

bool CSmtpConnection::SendMessage(const CExtMimeMessage& msg, const QString& strRecipients, const QString& strFrom)
{
    if (!m_socket)
        return false;
    // An empty argument falls back to the message's own sender or recipients.
    const QString from = strFrom.isEmpty() ? msg.GetSender() : strFrom;
    const QString recipients = strRecipients.isEmpty() ? msg.GetRecipients().join(QLatin1Char(',')) : strRecipients;
    QByteArray data;
    // The sender is checked and the message built before the first command, so a failure here
    // leaves the server untouched. The recipients are checked in SendRcptTo, after MAIL FROM, and
    // a failure there needs the reset below.
    if (!IsSafeAddress(from) || !msg.MakeMimeStream(data))
        return false;

    if (!Command("MAIL FROM:<" + from.toLatin1() + ">", {250}))
        return false;
    if (!SendRcptTo(recipients, true) || !Command("DATA", {354}))
    {
        // A refusal leaves the dialogue in step; a lost dialogue has nothing to reset.
        if (m_bInStep)
            SendReset();
        return false;
    }
    // Past the 354 reply there is no way to reset: if the data cannot be written, the connection
    // is marked out of step.
    if (!SendData(data))
        return false;
    // The message counts as sent only with this 250, which follows the end of the data.
    return ReadReply() == EReply::Ok && ReplyIs({250});
}

bool CSmtpConnection::SendRcptTo(const QString& strRecipients, bool bWaitReply)
{
    if (!m_socket)
        return false;
    QStringList addresses;
    QString current;
    // The appended comma closes the last address, so the loop needs no extra step after it. Empty
    // pieces are dropped: "a;b, c" gives a, b and c.
    for (QChar c : strRecipients + QLatin1Char(','))
    {
        if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(' ') || c == QLatin1Char('\t'))
        {
            if (!current.isEmpty())
                addresses << current;
            current.clear();
        }
        else
            current += c;
    }
    // Every address is checked before the first is sent.
    if (addresses.isEmpty())
        return false;
    for (const QString& a : addresses)
        if (!IsSafeAddress(a))
            return false;
    for (const QString& a : addresses)
    {
        if (!SendLine("RCPT TO:<" + a.toLatin1() + ">"))
            return false;
        // The reply is always read, so that the dialogue stays in step; bWaitReply decides
        // whether its code counts.
        if (ReadReply() != EReply::Ok)
            return false;
        // 251 also accepts the recipient, announcing that the server will forward. One refused
        // recipient makes the whole call fail, and SendMessage then abandons the message for all
        // of them.
        if (bWaitReply && !ReplyIs({250, 251}))
            return false;
    }
    return true;
}

bool CSmtpConnection::SendReset()
{
    if (!m_socket)
        return false;
    // If even the reset fails, the state of the transaction is unknown, so the connection is
    // closed and a new Connect is needed.
    if (Command("RSET", {250}))
        return true;
    Close();
    return false;
}

bool CSmtpConnection::Close()
{
    if (!m_socket)
        return false;
    // QUIT is sent only while the dialogue is in step, and its reply is read but not judged: the
    // connection is dropped either way. The result tells whether there was one.
    if (m_bInStep && SendLine("QUIT"))
        ReadReply();
    Drop();
    return true;
}

void CSmtpConnection::Drop()
{
    // abort closes at once and discards unsent bytes, so Drop does not wait.
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
    m_inbuf.clear();
    m_capabilities.clear();
    m_bInStep = false;
}

bool CSmtpConnection::SendLine(const QByteArray& line)
{
    if (!m_socket)
        return false;
    const QByteArray bytes = line + c_crlf;
    // write only places the bytes in the socket's buffer; Flush sees them out. The line must hold
    // no line break of its own, or the server would read two commands.
    if (m_socket->write(bytes) != bytes.size())
    {
        m_nLastError = ErrnoOf(m_socket->error());
        m_bInStep = false;
        return false;
    }
    return Flush();
}

bool CSmtpConnection::Flush()
{
    // One deadline covers the whole output, so partial progress does not renew it.
    QDeadlineTimer deadline(m_settings.nReplyTimeoutMs);
    // Under TLS the bytes pass through two buffers, plain and encrypted, and both must be empty
    // before the output counts as sent.
    while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0)
    {
        if (deadline.hasExpired() || !m_socket->waitForBytesWritten(int(deadline.remainingTime())))
        {
            m_nLastError = ErrnoOf(m_socket->error());
            m_bInStep = false;
            return false;
        }
    }
    return true;
}

bool CSmtpConnection::SendData(const QByteArray& message)
{
    // Dot-stuffing: a line that begins with "." gets a second one, so that no line of the
    // message can end the data early.
    QByteArray data;
    // Only an estimate with room for added dots and the end mark; the array grows if it falls
    // short.
    data.reserve(message.size() + message.size() / 32 + 8);
    qsizetype pos = 0;
    while (pos < message.size())
    {
        // The lines "a" and ".b", the last without a line break, go out as "a", "..b" and the
        // closing ".". A missing final line break is supplied, so that the closing dot stands on a
        // line of its own.
        qsizetype end = message.indexOf(c_crlf, pos);
        end = end < 0 ? message.size() : end;
        if (message[pos] == '.')
            data += '.';
        data += message.mid(pos, end - pos) + c_crlf;
        pos = end + 2;
    }
    data += "." + c_crlf;
    if (m_socket->write(data) != data.size())
    {
        m_nLastError = ErrnoOf(m_socket->error());
        m_bInStep = false;
        return false;
    }
    return Flush();
}

// Takes one complete reply from the front of inbuf. On More and Failed inbuf stays as it was, so
// after More the next call parses it again from the start, with the new bytes behind.
CSmtpConnection::EParse CSmtpConnection::TakeReply(QByteArray& inbuf, QByteArray& reply, int& code)
{
    reply.clear();
    code = 0;
    int replyCode = -1;
    qsizetype pos = 0;
    for (;;)
    {
        const qsizetype nl = inbuf.indexOf('\n', pos);
        // A line of the full permitted length may still be waiting for its line feed with the
        // carriage return already there, hence the + 1. A longer unfinished rest can no longer
        // become valid.
        if (nl < 0)
            return inbuf.size() - pos > c_nMaxReplyLine + 1 ? EParse::Failed : EParse::More;
        QByteArray line = inbuf.mid(pos, nl - pos);
        pos = nl + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // "ddd", "ddd text" or "ddd-text" (RFC 5321 4.2), one code throughout a reply.
        if (line.size() > c_nMaxReplyLine || line.size() < 3 || !std::isdigit(uchar(line[0])) ||
            !std::isdigit(uchar(line[1])) || !std::isdigit(uchar(line[2])) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return EParse::Failed;
        const int lineCode = line.left(3).toInt();
        // "250-" followed by a line with "550 " is no single reply and fails.
        if (replyCode >= 0 && lineCode != replyCode)
            return EParse::Failed;
        replyCode = lineCode;
        if (!reply.isEmpty())
            reply += c_crlf;
        reply += line;
        // Limits a reply that goes on with "250-" lines and never reaches its last one.
        if (reply.size() > c_nMaxReply)
            return EParse::Failed;
        // A blank or nothing after the code marks the last line: of "250-a" and "250 b", the first
        // continues the reply and the second ends it.
        if (line.size() == 3 || line[3] == ' ')
            break;
    }
    // Only the bytes of this reply are removed. What follows stays for the next call, and StartTls
    // relies on seeing it there.
    inbuf.remove(0, pos);
    code = replyCode;
    return EParse::Ok;
}

CSmtpConnection::EReply CSmtpConnection::ReadReply()
{
    m_reply.clear();
    m_nReplyCode = 0;
    // Cleared first, so that every failing return leaves the dialogue out of step; only a reply
    // parsed whole sets the flag again.
    m_bInStep = false;
    if (!m_socket)
        return EReply::Failed;
    // The deadline is for the whole reply and is not renewed by each line that arrives.
    const QDeadlineTimer deadline(m_settings.nReplyTimeoutMs);
    for (;;)
    {
        // What came so far stays in m_reply for the error texts when the reply never ends.
        int code = 0;
        // Parsing comes before waiting, because an earlier read may already have brought this
        // reply.
        const EParse e = TakeReply(m_inbuf, m_reply, code);
        if (e == EParse::Failed)
            return EReply::Failed;
        if (e == EParse::Ok)
        {
            m_nReplyCode = code;
            m_bInStep = true;
            return EReply::Ok;
        }
        if (m_socket->bytesAvailable() == 0)
        {
            if (deadline.hasExpired() || !m_socket->waitForReadyRead(int(deadline.remainingTime())))
            {
                m_nLastError = ErrnoOf(m_socket->error());
                return EReply::Failed;
            }
            continue;
        }
        m_inbuf += m_socket->read(c_nMaxReply);
    }
}

bool CSmtpConnection::Ehlo(const QByteArray& host)
{
    // Cleared before the command, so that a failed EHLO leaves no capabilities from an earlier
    // one.
    m_capabilities.clear();
    if (!Command("EHLO " + host, {250}))
        return false;
    // The lines after the first name the server's extensions.
    const QList<QByteArray> lines = m_reply.split('\n');
    // mid(4) drops the code and its separator, and trimmed() the carriage return left by the
    // split: "250-StartTLS" becomes "STARTTLS". The upper case lets the lookups compare exactly.
    for (qsizetype i = 1; i < lines.size(); ++i)
        m_capabilities << lines[i].mid(4).trimmed().toUpper();
    return true;
}

bool CSmtpConnection::Command(const QByteArray& line, std::initializer_list<int> codes)
{
    // Stops at the first failure. Afterwards m_bInStep tells the callers which it was: still true
    // when the server answered with another code, false when the dialogue was lost.
    return SendLine(line) && ReadReply() == EReply::Ok && ReplyIs(codes);
}

bool CSmtpConnection::ReplyIs(std::initializer_list<int> codes) const
{
    for (int c : codes)
        if (m_nReplyCode == c)
            return true;
    return false;
}

bool CSmtpConnection::HasCapability(const QByteArray& keyword) const
{
    // The keyword must be in upper case and match a whole word: "SIZE" finds "SIZE 1000" but not
    // "SIZEX".
    for (const QByteArray& cap : m_capabilities)
        if (cap == keyword || cap.startsWith(keyword + ' '))
            return true;
    return false;
}

bool CSmtpConnection::HasAuthLogin() const
{
    for (const QByteArray& cap : m_capabilities)
    {
        // "AUTH LOGIN PLAIN", or the older "AUTH=LOGIN".
        if (!cap.startsWith("AUTH ") && !cap.startsWith("AUTH="))
            continue;
        // Both prefixes are five characters long, so mid(5) leaves the mechanisms: "AUTH PLAIN
        // LOGIN" gives PLAIN and LOGIN. Whole words are compared, so "XLOGIN" does not count.
        for (const QByteArray& mech : cap.mid(5).split(' '))
            if (mech == "LOGIN")
                return true;
    }
    return false;
}
