// The datagram socket and the datagram login against the fake service on loopback.

#include "service/BlockingSocket.h"
#include "service/GisPacket.h"
#include "support/FakeGisProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint32_t c_crcSecret = 0x5ca2e8e5;  // CRC-32 of "secret"

}  // namespace

class DatagramLogin : public FakeGisSuite<::testing::Test>
{
protected:
    static void SetUpTestSuite()
    {
        StartSuiteFake(s_fake);
    }
    void SetUp() override
    {
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "secret"}});
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(uint16_t(s_fake->UdpPort()));
        m_server.sin_addr.s_addr = inet_addr("127.0.0.1");
    }

    // Sends a login for 1001 and waits for the accepted answer.
    CGisLoginReply Login(uint32_t crc, int nSecs = 5)
    {
        CGisSocket socket;
        socket.Create(SOCK_DGRAM);
        CGisLoginRequest req;
        req.m_byDeviceKind = CGisLoginRequest::deviceVehicle;
        req.m_items[0] = {1001, crc};
        req.SetItemCount(1);
        socket.SendPacket(req, m_server, 10);
        CGisLoginReply reply;
        socket.ReceiveLoginReply(reply, m_server, nSecs);
        return reply;
    }

    sockaddr_in m_server{};
};

// The packets are packed structures: their fields are compared as copies (uint32_t(x)), as a
// reference to one may be misaligned.
TEST_F(DatagramLogin, TheServiceAcceptsAKnownTracker)
{
    CGisLoginReply reply = Login(c_crcSecret);
    EXPECT_NE(uint32_t(reply.m_header.m_dwSessionId), 0u);
    EXPECT_EQ(reply.m_status[0], 1);
    auto log = s_fake->State()["udp_log"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["length"], 146);
    EXPECT_TRUE(log[0]["checksum_ok"].get<bool>());
    EXPECT_TRUE(log[0]["length_ok"].get<bool>());
    EXPECT_EQ(log[0]["device_kind"], 3);

    CGisLoginReply refused = Login(0x12345678);
    EXPECT_EQ(uint32_t(refused.m_header.m_dwSessionId), 0u);
    EXPECT_EQ(refused.m_status[0], 0);
}

TEST_F(DatagramLogin, OnlyTheServersOwnWellFormedAnswerCounts)
{
    // Each fault sends a reply to be ignored first; the genuine one follows.
    for (const char* fault : {"udp_other_port", "udp_short", "udp_wrong_type"})
    {
        s_fake->Fault(fault, {{"method", "udp"}});
        CGisLoginReply reply = Login(c_crcSecret);
        EXPECT_NE(uint32_t(reply.m_header.m_dwSessionId), 0xBADu) << fault;
        EXPECT_NE(uint32_t(reply.m_header.m_dwSessionId), 0u) << fault;
        EXPECT_EQ(reply.m_header.m_byType, GIS_PACKET_LOGIN_REPLY) << fault;
    }
}

TEST_F(DatagramLogin, NoAnswerEndsInTheTimeOut)
{
    s_fake->Fault("udp_other_port", {{"method", "udp"}, {"then_genuine", false}});
    try
    {
        Login(c_crcSecret, 1);
        FAIL() << "an answer from a stranger was taken";
    }
    catch (const CBlockingSocketException& e)
    {
        EXPECT_TRUE(e.IsTimeout());
        EXPECT_EQ(e.GetErrorMessage(), QStringLiteral("Ошибка: Таймаут"));
    }
    // The request reached the server, which answered from a stranger's port only.
    EXPECT_EQ(s_fake->State()["udp_log"].size(), 1u);
}

TEST(BlockingSocket, WithoutASocketEveryTransferTimesOut)
{
    CBlockingSocket socket;
    sockaddr_in to{};
    char buf[4];
    EXPECT_THROW(socket.SendDatagram(buf, 4, to, 1), CBlockingSocketException);
    EXPECT_THROW(socket.ReceiveDatagram(buf, 4, to, 1), CBlockingSocketException);
}

TEST(BlockingSocket, ReceivesWhatWaitsWithoutALimit)
{
    // A plain peer socket on loopback answers; the answer is received with a time-out of 0
    // (no limit) and the sender's address comes back.
    CBlockingSocket a;
    a.Create(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    socklen_t len = sizeof(to);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&to), &len);
    EXPECT_EQ(a.SendDatagram("ping", 4, to, 0), 4);
    char buf[16];
    sockaddr_in from{};
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_EQ(n, 4);
    ::sendto(fd, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), len);
    sockaddr_in sender{};
    EXPECT_EQ(a.ReceiveDatagram(buf, sizeof(buf), sender, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    EXPECT_EQ(sender.sin_port, to.sin_port);
    ::close(fd);
}

TEST(BlockingSocketException, FormatsItsMessage)
{
    CBlockingSocketException timeout(true), unknown(false);
    EXPECT_EQ(timeout.GetErrorMessage(), QStringLiteral("Ошибка: Таймаут"));
    EXPECT_EQ(unknown.GetErrorMessage(), QStringLiteral("Ошибка: Неизвестная ошибка"));
    errno = 111;
    CBlockingSocketException failed("SendDatagram");
    EXPECT_EQ(failed.GetErrorMessage(), QStringLiteral("Ошибка #111: SendDatagram "));
}
