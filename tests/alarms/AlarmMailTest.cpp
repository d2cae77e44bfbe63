// The alarm e-mail end to end: CAlarmChannel::Alarm through CSmtpConnection against the scripted
// SMTP server, whose email parser reads the message back.

#include "FakeSmtp.h"
#include "alarms/AlarmChannel.h"
#include "alarms/ExtMimeMessage.h"
#include "alarms/MailConfig.h"
#include "core/Cp1251.h"
#include "core/Log.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// It must have no query of its own, because FormatSwitchQuery adds one that begins with a question
// mark.
const QString c_strPage = QStringLiteral("https://gis.orvo.test/DurIvorure/CancelAlarm.aspx");
const QString c_strSubject = QStringLiteral("Тревога: Газель А123");
const QString c_strRecipient = QStringLiteral("dispatcher@fleet.test");
// The Cyrillic letters make the encoding matter: the server must get back the same UTF-8 text
// after Base64.
const QString c_strPassword = QStringLiteral("s3cret-пароль");
// 60 characters: its Base64 form is longer than one 76-character MIME line.
const QString c_strLongUser = QStringLiteral("notifications.sender.of.the.fleet.service@mail.orvo-test.org");
const QByteArray c_signKey = QByteArrayLiteral("test-signing-16b");
constexpr uint32_t c_nOwner = 77;

// Gives UTF-8, the encoding of the strings in the server's JSON and of the literals they are
// compared with.
std::string S(const QString& s)
{
    return s.toStdString();
}

// Keys are replaced whole at the top level and nested objects are not merged: changing "users"
// drops the users of the base. The base is taken by value, so the shared scenario stays as it was.
json With(json base, const json& changes)
{
    base.update(changes);
    return base;
}

// Reduces each command to its first word, so "MAIL FROM:<...>" becomes "MAIL". AUTH lines stay
// whole to show the mechanism, and so do the entries in angle brackets, such as "<user>", that
// stand in the session for the credentials.
std::vector<std::string> Verbs(const json& session)
{
    std::vector<std::string> verbs;
    for (const auto& c : session.at("commands"))
    {
        const std::string line = c.get<std::string>();
        std::string verb = line.substr(0, line.find(' '));
        verbs.push_back(verb == "AUTH" || verb.front() == '<' ? line : verb);
    }
    return verbs;
}

// Each test sets the fake server's scenario with Configure, runs Send and then reads what the
// server saw through Sessions. Configure also has to start a new count, since the loops expect
// exactly one session after every case. The log is not reset with it, so loops that read the log
// remove the file first.
class AlarmMailTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The program has its application object; the TLS back end looks for it.
        EnsureTestApp<QCoreApplication>("test_alarms");
        QString strError;
        ASSERT_TRUE(m_fake.Start(&strError)) << S(strError);
        // The type keeps its default, the one Alarm sends mail for; a later case shows that type 2
        // sends nothing.
        m_channel.m_strAddress = c_strRecipient;
        m_channel.m_nEnabled = 1;
        m_channel.m_guid.Data1 = 0x12345678;
    }

    // The server by name, resolved to the fake's address; waits long enough for a loaded machine.
    CMailConfig Config() const
    {
        CMailConfig c;
        c.smtp.strServer = QStringLiteral("localhost");
        c.smtp.nPort = m_fake.Port();
        // The name is replaced only for the connection. TLS still checks the certificate against
        // "localhost", which is why the test certificates are made for that name.
        c.smtp.resolve = [](const QString&) { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))}; };
        c.smtp.nConnectTimeoutMs = 5000;
        // This is the wait for one reply, well below the 60 seconds that Send allows for the whole
        // call. A test that makes the server stall shortens it.
        c.smtp.nReplyTimeoutMs = 15000;
        c.strSenderAddress = QStringLiteral("alarm@orvo.test");
        c.strSenderName = QStringLiteral("Служба оповещений");
        c.strSwitchPage = c_strPage;
        c.context.signKey = c_signKey;
        return c;
    }

    // Runs Alarm on a worker with a watchdog: a hang fails the test instead of blocking it.
    bool Send(const CMailConfig& config, const QString& strText = QStringLiteral("Нажата кнопка тревоги"),
              const QString& strSubject = c_strSubject)
    {
        // The lambda holds references to the arguments and to the fixture, so Send must not return
        // while the worker runs.
        auto result = std::async(std::launch::async, [&] { return m_channel.Alarm(strSubject, strText, c_nOwner, config); });
        // Returning after a failure would not help: the destructor of a future from std::async
        // waits for its task, so a hung Alarm would block there too.
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "Alarm did not return";
            std::abort();  // the worker still uses this test's objects
        }
        // An exception thrown inside Alarm comes out here and fails the test in its own thread.
        return result.get();
    }

    // The log is written in Windows-1251 and is decoded before any search for Cyrillic text. A
    // removed file that nobody wrote again reads as empty, which one case below relies on.
    QString Log() const { return Cp1251Decode(ReadFileBytes(g_strLogFile)); }

    // The link the message must carry for a flag, computed independently of the message.
    QString ExpectedHref(uint32_t nFlag) const
    {
        // The frame carries a fixed time, so a link made now equals the one made while sending. It
        // does depend on m_channel, which must be the same as it was during the send.
        QString strHash, strFrame;
        m_channel.MakeSwitchLink(strHash, strFrame, c_nOwner, nFlag, c_signKey);
        return c_strPage + CAlarmChannel::FormatSwitchQuery(strHash, strFrame);
    }

    FakeSmtp m_fake;
    CAlarmChannel m_channel;
};

}  // namespace

TEST_F(AlarmMailTest, SendsTheHtmlMessageWithoutAuthentication)
{
    m_fake.Configure(json::object());
    // Markup in the text shows that it is escaped: it must reach the reader as visible characters
    // and not as a script element.
    const QString text = QStringLiteral("Кнопка <script>alert(1)</script> & нажата");
    ASSERT_TRUE(Send(Config(), text));

    const json sessions = m_fake.Sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const json& session = sessions[0];
    EXPECT_EQ(Verbs(session), (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
    // The envelope takes the bare address; the sender's display name appears only in the From
    // header.
    EXPECT_EQ(session["commands"][1], "MAIL FROM:<alarm@orvo.test>");
    EXPECT_EQ(session["commands"][2], "RCPT TO:<dispatcher@fleet.test>");
    EXPECT_EQ(session["errors"], json::array());
    ASSERT_EQ(session["messages"].size(), 1u);

    const json& msg = session["messages"][0];
    // The server hands over the message as hexadecimal, because its windows-1251 bytes would not
    // be valid UTF-8 inside JSON.
    const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(msg["hex"].get<std::string>()));
    // The order and folding of these headers are checked byte by byte, since the parsed summary
    // below would accept other forms too.
    EXPECT_TRUE(raw.contains("\r\nX-Priority: 3\r\nMIME-Version: 1.0\r\nContent-Type: text/html;\r\n"
                             "\tcharset=\"windows-1251\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<html>\r\n"));
    EXPECT_TRUE(raw.contains(Cp1251Encode(QStringLiteral("Кнопка &lt;script&gt;"))));
    // Every line has to end in CR LF; a lone LF is not a line end in SMTP.
    EXPECT_FALSE(msg["bare_lf"].get<bool>());

    const json& summary = msg["summary"];
    EXPECT_EQ(summary["defects"], json::array());
    const json& headers = summary["headers"];
    EXPECT_EQ(headers["Subject"], S(c_strSubject));
    EXPECT_EQ(headers["From"], "Служба оповещений <alarm@orvo.test>");
    EXPECT_EQ(headers["To"], "dispatcher@fleet.test");
    EXPECT_EQ(headers["X-Priority"], "3");
    // The test process runs in Moscow time.
    EXPECT_TRUE(QString::fromStdString(headers["Date"]).endsWith(QStringLiteral(" +0300"))) << headers["Date"];

    ASSERT_EQ(summary["parts"].size(), 1u);
    const json& part = summary["parts"][0];
    EXPECT_EQ(part["content_type"], "text/html");
    EXPECT_EQ(part["charset"], "windows-1251");
    EXPECT_EQ(part["cte"], "8bit");
    EXPECT_EQ(part["mime_version"], "1.0");
    EXPECT_EQ(part["defects"], json::array());
    // The text shows as written: the script is text, not an element.
    EXPECT_NE(part["visible_text"].get<std::string>().find(S(text)), std::string::npos);
    for (const auto& tag : part["tags"])
        EXPECT_NE(tag, "script");
    // One full-width row: the off link, then the on link.
    ASSERT_EQ(part["rows"].size(), 1u);
    const json& row = part["rows"][0];
    // The cells are tied to their meaning by position: flag 0 belongs to the first link and flag 1
    // to the second.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0][0]["text"], "Выключить уведомления");
    EXPECT_EQ(row[0][0]["href"], S(ExpectedHref(0)));
    EXPECT_EQ(row[1][0]["text"], "Включить уведомления");
    EXPECT_EQ(row[1][0]["href"], S(ExpectedHref(1)));
    EXPECT_NE(ExpectedHref(0), ExpectedHref(1));

    EXPECT_TRUE(Log().contains(QStringLiteral("CAlarmChannel::Alarm: 'dispatcher@fleet.test' 'Тревога: Газель А123'")));
}

TEST_F(AlarmMailTest, AuthenticatesOnlyWhereTheCredentialsAreSafe)
{
    // Three certificates separate the two checks. The server presents "server" or "other";
    // "stranger" has the right name but did not issue what the server presents, and "other" is
    // vouched for but names another host.
    ASSERT_TRUE(MakeTestCertificate(Dir(), QStringLiteral("server"), QStringLiteral("localhost")));
    ASSERT_TRUE(MakeTestCertificate(Dir(), QStringLiteral("stranger"), QStringLiteral("localhost")));
    ASSERT_TRUE(MakeTestCertificate(Dir(), QStringLiteral("other"), QStringLiteral("other.test")));
    // The certificate serves as its own authority, so the same file is both presented by the
    // server and given to the client as the CA file.
    const QString serverCa = Path(QStringLiteral("server.pem"));
    const std::string cert = S(serverCa), key = S(Path(QStringLiteral("server.key")));
    // The inner pair makes this an object with the user name as its key and the password as its
    // value.
    const json users = {{S(c_strLongUser), S(c_strPassword)}};
    const json tls = {{"cert", cert}, {"key", key}, {"users", users}};

    // The verbs tell how far each exchange got. A second EHLO follows STARTTLS because what the
    // server announced in clear no longer counts. After a failed handshake there is not even a
    // QUIT, while a prompt the client does not know is answered with "*", which cancels AUTH, and
    // then QUIT.
    struct Case
    {
        const char* name;
        json scenario;
        QString strCaFile;
        bool bAllowPlain;
        bool bSent;
        std::vector<std::string> verbs;
        // Compared only if the server recorded a user name, so it has no effect in cases that stop
        // before that.
        bool bTlsAtAuth;
        const char* szLog;  // a line the log must hold, or nullptr
    } cases[] = {
        {"STARTTLS, checked certificate, AUTH LOGIN", tls, serverCa, false, true,
         {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "<user>", "<password>", "MAIL", "RCPT", "DATA", "QUIT"}, true, nullptr},
        {"the prompts in capitals", With(tls, {{"user_prompt", "USERNAME:"}, {"password_prompt", "PASSWORD:"}}),
         serverCa, false, true,
         {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "<user>", "<password>", "MAIL", "RCPT", "DATA", "QUIT"}, true, nullptr},
        {"a prompt that asks for something else", With(tls, {{"user_prompt", "Login:"}}), serverCa, false, false,
         {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "*", "QUIT"}, true, "Failed to authenticate"},
        {"a certificate nobody vouches for", tls, Path(QStringLiteral("stranger.pem")), false, false, {"EHLO", "STARTTLS"},
         false, "SMTP: TLS with localhost failed"},
        {"a certificate for another name", With(tls, {{"cert", S(Path(QStringLiteral("other.pem")))},
                                                             {"key", S(Path(QStringLiteral("other.key")))}}),
         Path(QStringLiteral("other.pem")), false, false, {"EHLO", "STARTTLS"}, false, "SMTP: TLS with localhost failed"},
        {"no STARTTLS: no credentials", {{"users", users}, {"auth_without_tls", true}}, QString(), false, false,
         {"EHLO", "QUIT"}, false, "offers no STARTTLS"},
        {"no STARTTLS, plain text allowed, EHLO reply in pieces",
         {{"users", users}, {"auth_without_tls", true}, {"split_ehlo", true}}, QString(), true, true,
         {"EHLO", "AUTH LOGIN", "<user>", "<password>", "MAIL", "RCPT", "DATA", "QUIT"}, false, nullptr},
        {"no AUTH offered", With(tls, {{"capabilities", {"8BITMIME"}}}), serverCa, false, false,
         {"EHLO", "STARTTLS", "EHLO", "QUIT"}, false, "offers no AUTH LOGIN"},
        {"a wrong password", With(tls, {{"users", {{S(c_strLongUser), "other"}}}}), serverCa, false, false,
         {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "<user>", "<password>", "QUIT"}, true, "Failed to authenticate"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removed for every case, so that a line found below was written by this case and not by
        // an earlier one.
        QFile::remove(g_strLogFile);
        m_fake.Configure(c.scenario);
        CMailConfig config = Config();
        config.smtp.strUser = c_strLongUser;
        config.smtp.strPassword = c_strPassword;
        config.smtp.strCaFile = c.strCaFile;
        // Only this switch lets credentials go over a connection without TLS. With the same offer
        // from the server and the switch off, the client leaves after EHLO.
        config.smtp.bAllowPlainAuth = c.bAllowPlain;
        EXPECT_EQ(Send(config), c.bSent);

        const json sessions = m_fake.Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        const json& session = sessions[0];
        EXPECT_EQ(Verbs(session), c.verbs);
        // Several cases end before any user name is sent, and then the session holds null here.
        const bool bAuthSeen = !session["auth_user"].is_null();
        if (bAuthSeen)
        {
            EXPECT_EQ(session["tls_at_auth"], c.bTlsAtAuth);
            // The user name has 60 characters, which is 80 in Base64. It must go out as one line,
            // because a break after 76 would end the SMTP command early.
            EXPECT_TRUE(session["auth_lines_ok"].get<bool>());
            EXPECT_EQ(session["auth_user"], S(c_strLongUser));
        }
        if (!session["auth_password"].is_null())
        {
            EXPECT_EQ(session["auth_password"], S(c_strPassword));
        }
        // A failed login must not be followed by an attempt to send the message anyway.
        EXPECT_EQ(session["messages"].size(), c.bSent ? 1u : 0u);

        const QString log = Log();
        if (c.szLog)
        {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.szLog))) << S(log);
        }
        if (!c.bSent)
        {
            // This line is expected whatever the cause, including a failed handshake or a server
            // without STARTTLS, and comes in addition to the line for the particular cause.
            EXPECT_TRUE(log.contains(QStringLiteral("Failed to authenticate ") + c_strLongUser)) << S(log);
        }
        EXPECT_FALSE(log.contains(c_strPassword)) << S(log);
        // The Base64 form is what goes over the wire, so a log of the dialogue would show the
        // password in this form and not in the plain one.
        EXPECT_FALSE(log.contains(QString::fromLatin1(c_strPassword.toUtf8().toBase64()))) << S(log);
    }
}

// Without a user name the message still goes over TLS whenever the server offers it, and a
// handshake that fails ends the exchange instead of falling back to clear text.
TEST_F(AlarmMailTest, WithoutAUserNameTheMailGoesOverTlsWheneverOffered)
{
    ASSERT_TRUE(MakeTestCertificate(Dir(), QStringLiteral("server"), QStringLiteral("localhost")));
    ASSERT_TRUE(MakeTestCertificate(Dir(), QStringLiteral("stranger"), QStringLiteral("localhost")));
    const QString serverCa = Path(QStringLiteral("server.pem"));
    // There are no users here, as this test gives the client no user name and expects no AUTH.
    const json tls = {{"cert", S(serverCa)}, {"key", S(Path(QStringLiteral("server.key")))}};
    struct Case
    {
        const char* name;
        json scenario;
        QString strCaFile;
        // A refused STARTTLS leaves the dialogue in step, so QUIT still follows; a broken
        // handshake leaves nothing to say it on. HELO appears only where EHLO is answered with
        // 500, and the mail then goes in clear because HELO announces no STARTTLS.
        std::vector<std::string> verbs;
        int nSentOverTls;  // -1: nothing sent; 0: sent in clear; 1: sent over TLS
        const char* szLog;
    } cases[] = {
        {"STARTTLS offered", tls, serverCa, {"EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"}, 1, nullptr},
        {"a certificate nobody vouches for", tls, Path(QStringLiteral("stranger.pem")), {"EHLO", "STARTTLS"}, -1,
         "SMTP: TLS with localhost failed"},
        {"STARTTLS offered, then refused", With(tls, {{"refuse", {{"STARTTLS", "454 4.7.0 not now"}}}}), serverCa,
         {"EHLO", "STARTTLS", "QUIT"}, -1, nullptr},
        {"no STARTTLS offered", json::object(), QString(), {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}, 0, nullptr},
        {"EHLO unknown", {{"refuse", {{"EHLO", "500 5.5.2 what"}}}}, QString(),
         {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(g_strLogFile);
        m_fake.Configure(c.scenario);
        CMailConfig config = Config();
        config.smtp.strCaFile = c.strCaFile;
        // Sending in clear counts as success when the server offered nothing better, so only -1
        // means failure.
        EXPECT_EQ(Send(config), c.nSentOverTls >= 0);
        const json sessions = m_fake.Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(Verbs(sessions[0]), c.verbs);
        const json& messages = sessions[0]["messages"];
        ASSERT_EQ(messages.size(), c.nSentOverTls >= 0 ? 1u : 0u);
        if (c.nSentOverTls >= 0)
        {
            // Success alone would not show a fallback to clear text, so the server's own view of
            // the connection is compared too.
            EXPECT_EQ(messages[0]["tls"].get<bool>(), c.nSentOverTls == 1);
        }
        if (c.nSentOverTls < 0)
        {
            EXPECT_TRUE(Log().contains(QStringLiteral(" : STARTTLS failed with localhost"))) << S(Log());
        }
        if (c.szLog)
        {
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.szLog))) << S(Log());
        }
    }
}

TEST_F(AlarmMailTest, ARefusalAtEachStepIsReported)
{
    // The number in brackets is the system error. It is 0 because the server refused in an orderly
    // reply and no call failed.
    const char* const c_szNotSent = "can't send message Тревога: Газель А123 to dispatcher@fleet.test (0)";
    // The verbs show the clean-up after each refusal. A refused MAIL opens no transaction and
    // needs no RSET, while a refused RCPT or DATA leaves one open. A refusal after the message
    // text ends the transaction by itself, so only QUIT follows.
    struct Case
    {
        const char* name;
        json refuse;
        // With a user name there is no fallback to HELO, because it could not announce AUTH; the
        // client gives up with QUIT.
        bool bUser;
        std::vector<std::string> verbs;
        const char* szLog;
    } cases[] = {
        // After a refused greeting the client still says QUIT (RFC 5321 3.1).
        {"greeting", {{"GREETING", "554 5.3.2 not now"}}, false, {"QUIT"},
         "can't connect to smtp server localhost (0) : Server respond 554 5.3.2 not now"},
        // Without a user name HELO follows only an EHLO the server does not know.
        {"HELO", {{"EHLO", "502 5.5.1 no EHLO"}, {"HELO", "501 5.5.4 who are you"}}, false, {"EHLO", "HELO", "QUIT"},
         "can't connect to smtp server localhost (0) : HELLO Failed for "},
        {"EHLO without a user name", {{"EHLO", "554 5.7.1 go away"}}, false, {"EHLO", "QUIT"},
         "can't connect to smtp server localhost (0) : HELLO Failed for "},
        {"EHLO", {{"EHLO", "502 5.5.1 no EHLO"}}, true, {"EHLO", "QUIT"},
         "can't connect to smtp server localhost (0) : EHLO failed for "},
        {"AUTH", {{"AUTH", "504 5.5.4 not here"}}, true, {"EHLO", "AUTH LOGIN", "QUIT"}, "Failed to authenticate u"},
        {"user name", {{"USER", "535 5.7.8 no such user"}}, true, {"EHLO", "AUTH LOGIN", "<user>", "QUIT"},
         "Failed to authenticate u"},
        {"MAIL", {{"MAIL", "550 5.7.1 not you"}}, false, {"EHLO", "MAIL", "QUIT"}, c_szNotSent},
        {"RCPT", {{"RCPT", "550 5.1.1 no such mailbox"}}, false, {"EHLO", "MAIL", "RCPT", "RSET", "QUIT"}, c_szNotSent},
        {"DATA", {{"DATA", "554 5.5.1 no data"}}, false, {"EHLO", "MAIL", "RCPT", "DATA", "RSET", "QUIT"}, c_szNotSent},
        {"the message", {{"END", "552 5.3.4 too big"}}, false, {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}, c_szNotSent},
        // A refused RSET closes the connection: nothing is tried after it.
        {"RCPT and RSET", {{"RCPT", "550 5.1.1 no"}, {"RSET", "421 4.3.0 closing"}}, false,
         {"EHLO", "MAIL", "RCPT", "RSET", "QUIT"}, c_szNotSent},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(g_strLogFile);
        // The scenario is the same apart from the refusal. The user is known to the server even in
        // cases that do not log in, which then never use it.
        json scenario = {{"refuse", c.refuse}, {"auth_without_tls", true}, {"users", {{"u", "p"}}}};
        m_fake.Configure(scenario);
        CMailConfig config = Config();
        if (c.bUser)
        {
            config.smtp.strUser = QStringLiteral("u");
            config.smtp.strPassword = QStringLiteral("p");
            // This server offers no TLS, so without the permission the client would stop before
            // AUTH and the refusals there would not be reached.
            config.smtp.bAllowPlainAuth = true;
        }
        EXPECT_FALSE(Send(config));
        const json sessions = m_fake.Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(Verbs(sessions[0]), c.verbs);
        EXPECT_TRUE(Log().contains(QString::fromUtf8(c.szLog))) << S(Log());
    }
}

TEST_F(AlarmMailTest, ASilentServerEndsTheExchange)
{
    // The steps cover the wait for the greeting, for a plain command, inside a transaction and
    // after the whole message. In the last case the text has already gone out, yet without a reply
    // it counts as not sent.
    for (const char* step : {"GREETING", "EHLO", "RCPT", "END"})
    {
        SCOPED_TRACE(step);
        QFile::remove(g_strLogFile);
        m_fake.Configure({{"stall", step}});
        CMailConfig config = Config();
        // Shorter than the usual 15 seconds, since every pass through the loop waits for the whole
        // time-out.
        config.smtp.nReplyTimeoutMs = 1500;
        EXPECT_FALSE(Send(config));
        const json sessions = m_fake.Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["stalled_at"], step);
        // The client left without QUIT: after a lost reply the dialogue is out of step.
        EXPECT_FALSE(sessions[0]["quit"].get<bool>());
        // The time-out is the error the log names.
        EXPECT_TRUE(Log().contains(QStringLiteral("(%1)").arg(ETIMEDOUT))) << S(Log());
    }
}

TEST_F(AlarmMailTest, ConnectsThroughTheFirstAddressThatAnswers)
{
    // The whole 127 range is loopback on Linux, so this address refuses at once instead of timing
    // out.
    const QHostAddress refusing(QStringLiteral("127.0.0.2"));  // the fake listens on 127.0.0.1 only
    const QHostAddress fake(QStringLiteral("127.0.0.1"));
    struct Case
    {
        const char* name;
        QString strServer;
        QList<QHostAddress> addresses;
        bool bSent;
        // The number 111 is ECONNREFUSED on Linux, the error of the failed connect. The cases with
        // 0 stop before any connection is tried, so there is no system error to name.
        const char* szLog;
    } cases[] = {
        {"the second of two", QStringLiteral("localhost"), {refusing, fake}, true, nullptr},
        {"none answers", QStringLiteral("localhost"), {refusing, refusing}, false, "(111) : Cannot connect to host"},
        {"no address", QStringLiteral("nowhere.test"), {}, false, "can't connect to smtp server nowhere.test (0) : Cannot find address for host name"},
        {"no server", QString(), {fake}, false, "can't connect to smtp server  (0) : Host name undefined"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(g_strLogFile);
        m_fake.Configure(json::object());
        CMailConfig config = Config();
        config.smtp.strServer = c.strServer;
        QStringList asked;
        // The lambda runs on the worker and holds references to this pass's variables, which is
        // sound because Send returns only after the worker has finished.
        config.smtp.resolve = [&](const QString& host) {
            asked << host;
            return c.addresses;
        };
        EXPECT_EQ(Send(config), c.bSent);
        // The count is 0 after failing cases although the first case connected, so it must start
        // again with Configure.
        EXPECT_EQ(m_fake.Accepted(), c.bSent ? 1 : 0);
        // The name is asked for exactly once, and an empty one is rejected before the resolver is
        // called.
        EXPECT_EQ(asked, c.strServer.isEmpty() ? QStringList() : QStringList{c.strServer});
        if (c.szLog)
        {
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.szLog))) << S(Log());
        }
    }
}

TEST_F(AlarmMailTest, BodyLinesArriveWholeAndWithinTheLineLimit)
{
    QString words;
    // Eleven characters are added at a time, so the loop ends at 2,002, about twice the permitted
    // line length.
    while (words.size() < 2000)
        words += QStringLiteral("слово word ");
    const QString solid(2000, QLatin1Char('x'));
    // Each text could lose something on the way: a leading dot has a meaning in SMTP, and the long
    // lines have to be divided, one of them with no blank to divide it at.
    struct Case
    {
        const char* name;
        QString text;
    } cases[] = {
        {"a line that begins with a dot", QStringLiteral("first line\n.second line\n..third line\n")},
        {"2,000 characters of words", words},
        {"2,000 characters without a blank", solid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_fake.Configure(json::object());
        ASSERT_TRUE(Send(Config(), c.text));
        const json sessions = m_fake.Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        ASSERT_EQ(sessions[0]["messages"].size(), 1u);
        const json& msg = sessions[0]["messages"][0];
        // Mail allows 998 characters in a line, not counting the CR LF.
        EXPECT_LE(msg["max_line"].get<int>(), 998);
        const json& part = msg["summary"]["parts"][0];
        // The text and both links arrive: nothing ended the data early.
        EXPECT_EQ(part["rows"][0].size(), 2u);
        EXPECT_EQ(part["rows"][0][1][0]["href"], S(ExpectedHref(1)));
        const QString visible = QString::fromStdString(part["visible_text"].get<std::string>());
        if (c.text == solid)
        {
            // The forced breaks show up as white space inside the run of letters, so all white
            // space is taken out before the search.
            EXPECT_TRUE(QString(visible).remove(QRegularExpression(QStringLiteral("\\s"))).contains(solid));
        }
        else
        {
            // A line break may stand where the text had a blank. Both sides are reduced to single
            // blanks, so only the words and their order count.
            EXPECT_TRUE(visible.simplified().contains(c.text.simplified())) << S(visible);
        }
    }
    // The dotted lines went out stuffed.
    m_fake.Configure(json::object());
    ASSERT_TRUE(Send(Config(), cases[0].text));
    const json dotted = m_fake.Sessions(1)[0]["messages"][0]["dot_lines"];
    // The sender adds one dot to every line that begins with one, so one becomes two and two
    // become three. The server's parser takes it off again; these are the lines as they came over
    // the wire.
    EXPECT_EQ(dotted, (json{"..second line", "...third line"}));
}

TEST_F(AlarmMailTest, OutsideTextsThatCouldAddLinesAreRefusedBeforeConnecting)
{
    struct Case
    {
        const char* name;
        // Each case changes one outside value of a setup that is otherwise good, so a refusal can
        // come only from that value. All three arguments are passed to every case, which uses the
        // one it needs.
        std::function<void(CAlarmChannel&, CMailConfig&, QString& subject)> change;
        // A channel of another type is simply not for mail, so it returns false without a log
        // entry. The other cases must name their reason.
        const char* szLog;  // nullptr: nothing may be logged
    } cases[] = {
        {"CR LF in the address",
         [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_strAddress = QStringLiteral("victim@fleet.test\r\nBcc: evil@x.test"); },
         "holds a line break"},
        {"LF and a command in the address",
         [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_strAddress = QStringLiteral("a@fleet.test>\nRCPT TO:<evil@x.test"); },
         "holds a line break"},
        {"CR LF in the subject",
         [](CAlarmChannel&, CMailConfig&, QString& s) { s = QStringLiteral("Тревога\r\nBcc: evil@x.test"); }, "holds a line break"},
        {"NUL in the subject", [](CAlarmChannel&, CMailConfig&, QString& s) { s = QStringLiteral("Тревога") + QChar(0) + QStringLiteral("x"); },
         "holds a line break"},
        {"LF in the sender name",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.strSenderName = QStringLiteral("Служба\nBcc: evil@x.test"); },
         "nothing is sent"},
        {"CR LF in the sender address",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.strSenderAddress = QStringLiteral("alarm@orvo.test\r\nRCPT TO:<evil@x.test>"); },
         "the sender address is not a valid e-mail address"},
        {"CR LF in the user name",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.smtp.strUser = QStringLiteral("u\r\nMAIL FROM:<evil@x.test>"); },
         "nothing is sent"},
        {"two recipients in one address",
         [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_strAddress = QStringLiteral("a@fleet.test, evil@x.test"); },
         "the channel's address is not a valid e-mail address"},
        {"no address at all", [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_strAddress = QStringLiteral("dispatcher"); },
         "the channel's address is not a valid e-mail address"},
        {"Cyrillic letters in the address",
         [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_strAddress = QStringLiteral("диспетчер@парк.рф"); },
         "the channel's address holds letters outside ASCII"},
        {"Cyrillic letters in the sender address",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.strSenderAddress = QStringLiteral("оповещение@orvo.test"); },
         "the sender address holds letters outside ASCII"},
        {"a script as the switch page",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.strSwitchPage = QStringLiteral("javascript:alert(1)"); },
         "the switch page is not an http or https address"},
        {"a switch page with a query of its own",
         [](CAlarmChannel&, CMailConfig& c, QString&) { c.strSwitchPage = c_strPage + QStringLiteral("?x=1"); },
         "the switch page is not an http or https address"},
        {"no signing constant", [](CAlarmChannel&, CMailConfig& c, QString&) { c.context.signKey.clear(); },
         "the switch links cannot be signed"},
        {"a channel of another type", [](CAlarmChannel& ch, CMailConfig&, QString&) { ch.m_nType = 2; }, nullptr},
    };
    // Called once, outside the loop, so that connections from all the cases would add up and show
    // in the count at the end.
    m_fake.Configure(json::object());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(g_strLogFile);
        // The cases alter the shared channel. It is put back after each send, or the next case
        // would be refused for the wrong reason.
        const CAlarmChannel saved = m_channel;
        CMailConfig config = Config();
        QString subject = c_strSubject;
        c.change(m_channel, config, subject);
        EXPECT_FALSE(Send(config, QStringLiteral("текст"), subject));
        m_channel = saved;
        const QString log = Log();
        if (c.szLog)
        {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.szLog))) << S(log);
        }
        else
        {
            EXPECT_TRUE(log.isEmpty()) << S(log);
        }
        // No line of the log was written by the outside text.
        EXPECT_FALSE(log.contains(QStringLiteral("\nBcc")) || log.contains(QStringLiteral("\nRCPT")) ||
                     log.contains(QStringLiteral("\nMAIL")));
    }
    // A good send after them is the first and only connection the server saw.
    ASSERT_TRUE(Send(Config()));
    const json sessions = m_fake.Sessions(1);
    EXPECT_EQ(sessions.size(), 1u);
    // The refused cases come before the good send on the same server record, so a count of one
    // means none of them got as far as connecting.
    EXPECT_EQ(m_fake.Accepted(), 1);
}

TEST_F(AlarmMailTest, CharactersBeyondTheCharsetArriveAsWrittenUnderAMessageId)
{
    m_fake.Configure(json::object());
    // ü, the CJK letter and the emoji (a surrogate pair) have no Windows-1251 form; the em dash
    // and the euro sign have one.
    const QString text = QStringLiteral("Водитель Müller — 5 € 中 ") + QString::fromUcs4(U"\U0001F69A");
    // The first message has the default subject and sender name; the second, with characters
    // beyond the charset in both, tests the headers.
    ASSERT_TRUE(Send(Config(), text));
    // The subject and the sender's name too, the subject long enough for several encoded words
    // (each of whole characters: a split one would arrive damaged).
    const QString subject =
        QStringLiteral("Тревога: Müller ") + QString::fromUcs4(U"\U0001F69A") + QStringLiteral(" 中 ") + QString(40, u'ж');
    CMailConfig config = Config();
    config.strSenderName = QStringLiteral("Служба Müller");
    ASSERT_TRUE(Send(config, text, subject));
    // There is no Configure between the two sends, so both sessions are kept, in the order of
    // sending.
    const json sessions = m_fake.Sessions(2);
    ASSERT_EQ(sessions.size(), 2u);
    QStringList ids;
    for (const json& session : sessions)
    {
        ASSERT_EQ(session["messages"].size(), 1u);
        const json& msg = session["messages"][0];
        const json& part = msg["summary"]["parts"][0];
        EXPECT_NE(part["visible_text"].get<std::string>().find(S(text)), std::string::npos) << part["visible_text"];
        const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(msg["hex"].get<std::string>()));
        // A character without a Windows-1251 form becomes a numeric HTML reference, so ü turns
        // into &#252;.
        EXPECT_TRUE(raw.contains("M&#252;ller")) << raw.toStdString();
        // The emoji is U+1F69A, which is 128666 in decimal. It must give one reference for the
        // whole character and not one for each half of the surrogate pair.
        EXPECT_TRUE(raw.contains("&#20013; &#128666;"));
        // A plain conversion to the charset would put question marks in place of these characters.
        EXPECT_FALSE(raw.contains("M?ller") || raw.contains("? ?"));
        const json& headers = msg["summary"]["headers"];
        EXPECT_EQ(msg["summary"]["defects"], json::array());
        // The list already holds one identifier only while the second session is being checked,
        // the one sent with the special subject and sender name. Adding the identifier must
        // therefore stay at the end of the loop.
        if (ids.size() == 1)
        {
            EXPECT_EQ(headers["Subject"], S(subject));
            EXPECT_EQ(headers["From"], "Служба Müller <alarm@orvo.test>");
        }
        ASSERT_TRUE(headers.contains("Message-ID")) << headers;
        const QString id = QString::fromStdString(headers["Message-ID"].get<std::string>());
        // Digits, a dot and 32 hexadecimal digits, followed by the domain of the sender address.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<\\d+\\.[0-9a-f]{32}@orvo\\.test>$")).match(id).hasMatch()) << S(id);
        ids << id;
    }
    // Each message its own.
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(AlarmMailTest, AQuoteInTheSwitchPageStaysInsideItsLink)
{
    // A quote is a valid path character; escaped, it cannot end the attribute.
    m_fake.Configure(json::object());
    CMailConfig config = Config();
    // Unescaped, the first quote would close the href and the rest would become an attribute of
    // its own.
    config.strSwitchPage = QStringLiteral("https://gis.orvo.test/p'onclick='x");
    ASSERT_TRUE(Send(config));
    const json part = m_fake.Sessions(1)[0]["messages"][0]["summary"]["parts"][0];
    ASSERT_EQ(part["rows"][0].size(), 2u);
    QString strHash, strFrame;
    m_channel.MakeSwitchLink(strHash, strFrame, c_nOwner, 0, c_signKey);
    // The parser undoes the escaping, so the link must equal the page exactly as configured,
    // quotes included.
    EXPECT_EQ(part["rows"][0][0][0]["href"], S(config.strSwitchPage + CAlarmChannel::FormatSwitchQuery(strHash, strFrame)));
}

TEST(ExtMimeHtmlTest, LongLinesBreakWhereHtmlReadsTheSame)
{
    // A blank chosen for a break is replaced by the CR LF: with a limit of 10, "bbb</b> ccc" would
    // be 11 characters, so it breaks at the blank. Inside a tag the blank in '1 2' is passed over
    // because it belongs to the value, and the break goes between the attributes. Before a tag, or
    // at the limit itself, the CR LF is inserted and no character is lost.
    struct Case
    {
        const char* name;
        // The case with a NUL gives its length of 10 explicitly, because a QByteArray made from
        // the bare literal would end at the NUL.
        QByteArray html;
        // The limit does not count the CR LF: with 5, fourteen letters become lines of 5, 5 and 4.
        // A line of exactly the limit is allowed, as the 12 characters of "y='3'>zz</a>" show.
        int nMax;
        QByteArray expected;
    } cases[] = {
        {"a blank outside tags", "<b>aaa bbb</b> ccc", 10, "<b>aaa\r\nbbb</b>\r\nccc"},
        {"inside a tag only between attributes", "<a x='1 2' y='3'>zz</a>", 12, "<a x='1 2'\r\ny='3'>zz</a>"},
        {"before a tag when there is no blank", "xxxxxxxx<br>yy", 10, "xxxxxxxx\r\n<br>yy"},
        {"where the limit falls as a last resort", "xxxxxxxxxxxxxx", 5, "xxxxx\r\nxxxxx\r\nxxxx"},
        {"line ends become CR LF and NUL goes", QByteArray("a\nb\r\nc\rd\0e", 10), 10, "a\r\nb\r\nc\r\nde"},
        {"short lines stay", "<p>one</p>\r\n<p>two</p>", 998, "<p>one</p>\r\n<p>two</p>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CExtMimeHtml::BreakLines(c.html, c.nMax), c.expected);
    }
}
