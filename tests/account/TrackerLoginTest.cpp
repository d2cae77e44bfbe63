// The tracker login check and the password change against the fake service.

#include "support/AccountTestSupport.h"
#include "account/TrackerLogin.h"

#include <gtest/gtest.h>

using namespace account_test;
using nlohmann::json;

namespace {

// Preloaded into the error argument before a call. Finding it unchanged afterwards proves the call
// did not touch the text, which an initially empty string could not tell apart from a cleared one.
const QString c_keepError = QStringLiteral("left by the caller");

// A 442-byte type-1 answer with the given status bytes at 412.
QByteArray LoginReply(std::initializer_list<std::pair<int, uint8_t>> statuses, int nSize = 442)
{
    // The reply is built at its full 442 bytes and shortened only on return, so nSize 441 gives
    // the same header and statuses with just the last byte missing.
    QByteArray p(442, '\0');
    p[0] = char(0xBA);
    p[1] = char(0x01);
    p[4] = 2;
    p[6] = 1;
    // Status positions count from byte 412 and must stay within 0 to 29: position 29 is byte 441,
    // the last of the buffer.
    for (const auto& [i, v] : statuses)
        p[412 + i] = char(v);
    return p.left(nSize);
}

}  // namespace

class TrackerLoginTest : public FakeServiceTest
{
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // Both trackers share one password, so the tests on them differ only in the id and the
        // vehicle flag: 1001 goes with true, 2002 with false.
        s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "secret"}, {"kind", "vehicle"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 2002}, {"password", "secret"}, {"kind", "phone"}});
    }
};

TEST_F(TrackerLoginTest, AcceptedLoginSendsOneItemWithThePasswordCrc)
{
    struct Case
    {
        uint32_t id;
        bool bVehicle;
        int nKind;
    };
    // The vehicle flag selects the device kind in the request: true must arrive as 3, false as 4.
    for (const Case& c : {Case{1001, true, 3}, Case{2002, false, 4}})
    {
        QString error = c_keepError;
        EXPECT_TRUE(CheckTrackerLogin(error, c.id, QStringLiteral("secret"), &m_db, c.bVehicle)) << c.id;
        EXPECT_EQ(error, c_keepError);
        const json r = LastRequest();
        EXPECT_EQ(r["method"], "GisPipe3");
        EXPECT_EQ(r["path"], "/DurIvorure/Service.asmx");
        const json s = r["summary"];
        EXPECT_EQ(s["type"], 0);
        EXPECT_EQ(s["device_kind"], c.nKind);
        EXPECT_EQ(s["items"], json::array({{c.id, 0x5ca2e8e5u}}));  // CRC-32 of "secret"
        EXPECT_TRUE(s["checksum_ok"].get<bool>());
        EXPECT_TRUE(s["length_ok"].get<bool>());  // 146 bytes
        // The hex text has two digits per byte, so 146 bytes make 292 characters.
        EXPECT_EQ(r["request_hex"].get<std::string>().size(), 146u * 2);
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

// A refusal by the service differs from a failed connection: the call returns false and shows a
// box, but the caller's error text is not changed.
TEST_F(TrackerLoginTest, WrongPasswordShowsTheRefusalAndKeepsTheErrorText)
{
    QString error = c_keepError;
    EXPECT_FALSE(CheckTrackerLogin(error, 1001, QStringLiteral("wrong"), &m_db, true));
    EXPECT_EQ(error, c_keepError);
    EXPECT_EQ(m_boxes, QStringList{QStringLiteral("Неправильный идентификатор или пароль")});
}

TEST_F(TrackerLoginTest, OnlyTheFirstStatusByteDecides)
{
    struct Case
    {
        QByteArray reply;
        bool bAccepted;
    };
    // The second case passes with 7 in byte 412, so the value need not be 1. The third has ones in
    // bytes 413 and 441 but zero in 412, and is refused.
    const Case cases[] = {
        {LoginReply({{0, 1}}), true},
        {LoginReply({{0, 7}, {1, 0}}), true},
        {LoginReply({{1, 1}, {29, 1}}), false},
    };
    for (const Case& c : cases)
    {
        // Boxes pile up over the loop; clearing them makes the count below belong to this case
        // alone.
        m_boxes.clear();
        s_fake->Fault("payload", {{"method", "GisPipe3"}, {"payload_hex", c.reply.toHex().toStdString()}});
        QString error;
        EXPECT_EQ(CheckTrackerLogin(error, 1001, QStringLiteral("secret"), &m_db, true), c.bAccepted);
        EXPECT_EQ(m_boxes.size(), c.bAccepted ? 0 : 1);
    }
}

TEST_F(TrackerLoginTest, LoginFailuresShowTheirTexts)
{
    struct Case
    {
        const char* fault;
        json params;
        QString server;
        QString errorPrefix;  // empty: the error text stays as it was
        QString box;          // empty: the error text is the box
    };
    // The last reply has an accepting status byte and is only one byte short, so its failure comes
    // from the length and not from the status.
    const Case cases[] = {
        {"", json::object(), DeadServer(), QStringLiteral("Не удалось зарегистрироваться на сервере: "), QString()},
        {"http500", json::object(), QString(), QStringLiteral("Не удалось зарегистрироваться на сервере: "), QString()},
        {"no_result", json::object(), QString(),
         QStringLiteral("Не удалось соединиться с сервером: WebMethodException during login sequence: Function GisPipe3 returns no result"),
         QString()},
        {"payload", {{"payload_hex", LoginReply({{0, 1}}, 441).toHex().toStdString()}}, QString(), QString(),
         QStringLiteral("HttpRcvThread: ArchiveException during login sequence.")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        m_boxes.clear();
        // Set again for each case because the first one points the connection at the dead server,
        // and the following cases would otherwise stay on it.
        m_db.m_conn.strServer = c.server.isEmpty() ? s_fake->Server() : c.server;
        if (*c.fault)
            s_fake->Fault(c.fault, c.params);
        QString error = c_keepError;
        EXPECT_FALSE(CheckTrackerLogin(error, 1001, QStringLiteral("secret"), &m_db, true));
        ASSERT_EQ(m_boxes.size(), 1);
        if (c.errorPrefix.isEmpty())
        {
            EXPECT_EQ(error, c_keepError);
            EXPECT_EQ(m_boxes[0], c.box);
        }
        else
        {
            // Only the start is compared here, as the cases list just a prefix; the box must still
            // equal the complete error text.
            EXPECT_TRUE(error.startsWith(c.errorPrefix)) << error.toStdString();
            EXPECT_EQ(m_boxes[0], error);
        }
    }
}

TEST_F(TrackerLoginTest, PasswordChangeReachesTheServiceAndTheNewPasswordLogsIn)
{
    QString error = c_keepError;
    EXPECT_TRUE(ChangePassword(error, 2002, QStringLiteral("secret"), QStringLiteral("новый"), &m_db, false));
    EXPECT_EQ(error, c_keepError);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["type"], 9);
    EXPECT_EQ(s["number"], 2002);
    EXPECT_EQ(s["kind"], 2);
    EXPECT_TRUE(s["checksum_ok"].get<bool>());
    EXPECT_TRUE(s["length_ok"].get<bool>());

    // The two logins together prove that the service replaced the password: the new one is
    // accepted and the old one refused. That refusal is the source of the single box counted
    // below.
    EXPECT_TRUE(CheckTrackerLogin(error, 2002, QStringLiteral("новый"), &m_db, false));
    EXPECT_FALSE(CheckTrackerLogin(error, 2002, QStringLiteral("secret"), &m_db, false));
    EXPECT_EQ(m_boxes.size(), 1);

    // Tracker 1001 still has its first password, as the change above was for 2002. The vehicle
    // flag turns the request's kind from 2 into 1.
    EXPECT_TRUE(ChangePassword(error, 1001, QStringLiteral("secret"), QStringLiteral("x"), &m_db, true));
    EXPECT_EQ(LastRequest()["summary"]["kind"], 1);
}

TEST_F(TrackerLoginTest, NewPasswordFieldIsCutAt31BytesOrZeroFilled)
{
    const QByteArray p30(30, 'a');
    const QByteArray p40 = QByteArray("0123456789012345678901234567890123456789");
    struct Case
    {
        QByteArray password;
        QByteArray field;
    };
    // 30 letters leave room for one zero byte, 40 digits lose their last nine and fill the field
    // without a closing zero, and an empty password gives 31 zeros.
    const Case cases[] = {
        {p30, p30 + QByteArray(1, '\0')},
        {p40, p40.left(31)},
        {QByteArray(), QByteArray(31, '\0')},
    };
    for (const Case& c : cases)
    {
        QString error;
        // The result is ignored because only the request is examined. Once a change has succeeded,
        // "secret" is no longer the tracker's password, yet the request with the new field is
        // still sent.
        ChangePassword(error, 1001, QStringLiteral("secret"), QString::fromLatin1(c.password), &m_db, true);
        EXPECT_EQ(LastRequest()["summary"]["new_password_hex"], c.field.toHex().toStdString());
    }
    {
        // Windows-1251 bytes of "пароль"
        QString error;
        ChangePassword(error, 1001, QStringLiteral("secret"), QStringLiteral("пароль"), &m_db, true);
        // Six one-byte letters and 25 zeros make up the 31-byte field; in UTF-8 the same word
        // would take 12 bytes.
        const QByteArray field = FromHex("efe0f0eeebfc") + QByteArray(25, '\0');
        EXPECT_EQ(LastRequest()["summary"]["new_password_hex"], field.toHex().toStdString());
    }
}

TEST_F(TrackerLoginTest, PasswordChangeFailures)
{
    QByteArray accepted(62, '\0');
    // Byte 58 survives the cut to 61 bytes used below, so that case differs from the full reply
    // only in its length.
    accepted[58] = 1;
    struct Case
    {
        const char* fault;
        json params;
        QString server;
        QString oldPassword;
        QString box;
        bool bErrorSet;  // the error text becomes the box text
    };
    // Only the dead server changes the caller's error text. A missing result, which does set it
    // during a login, here appears in the box alone, with a line break at its end.
    const Case cases[] = {
        {"", json::object(), QString(), QStringLiteral("wrong"), QStringLiteral("Неправильный пароль"), false},
        {"payload", {{"payload_hex", accepted.left(61).toHex().toStdString()}}, QString(), QStringLiteral("secret"),
         QStringLiteral("Сервер в настоящий момент не поддерживает эту операцию"), false},
        {"", json::object(), DeadServer(), QStringLiteral("secret"), QStringLiteral("Не удалось подключиться к серверу: "), true},
        {"no_result", json::object(), QString(), QStringLiteral("secret"),
         QStringLiteral("Не удалось соединиться с сервером: WebMethodException during login sequence: Function GisPipe3 returns no result\n"),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.box.toStdString());
        m_boxes.clear();
        m_db.m_conn.strServer = c.server.isEmpty() ? s_fake->Server() : c.server;
        if (*c.fault)
            s_fake->Fault(c.fault, c.params);
        QString error = c_keepError;
        EXPECT_FALSE(ChangePassword(error, 1001, c.oldPassword, QStringLiteral("next"), &m_db, true));
        ASSERT_EQ(m_boxes.size(), 1);
        if (c.bErrorSet)
        {
            EXPECT_TRUE(error.startsWith(c.box)) << error.toStdString();
            EXPECT_EQ(m_boxes[0], error);
        }
        else
        {
            EXPECT_EQ(m_boxes[0], c.box);
            EXPECT_EQ(error, c_keepError);
        }
    }
}

TEST_F(TrackerLoginTest, WithoutTheDatabaseSessionACallSessionOfItsOwnIsUsed)
{
    // Without a session in the connection the call supplies its own, seen by its user agent, while
    // the connection's cookie must still be sent.
    m_db.m_conn.pSession = nullptr;
    // The cookie is kept as a complete header line with its name and line break; the service
    // reports only the value.
    m_db.m_conn.strCookie = "Cookie: ASP.NET_SessionId=abc\n";
    QString error;
    EXPECT_TRUE(CheckTrackerLogin(error, 1001, QStringLiteral("secret"), &m_db, true));
    EXPECT_EQ(LastRequest()["user_agent"], "CheckPswGis_2");
    EXPECT_EQ(LastRequest()["cookie"], "ASP.NET_SessionId=abc");
    EXPECT_TRUE(ChangePassword(error, 1001, QStringLiteral("secret"), QStringLiteral("s2"), &m_db, true));
    EXPECT_EQ(LastRequest()["user_agent"], "CheckPswGis_2");
}
