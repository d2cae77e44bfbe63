// The SOAP client, the GIS pipe and the uploads against the fake service on loopback. The fake
// decodes and checks what the client sends on its own (signature, envelope, Base64 layout,
// packet checksums), so these tests check the client's bytes, not only its round trips.

#include "core/Log.h"
#include "core/QelArchive.h"
#include "service/GisAccountFrame.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "service/WebGisPipe3.h"
#include "service/WebSendCrashDump.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"

#include "core/IProgress.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <chrono>
#include <future>
#include <thread>

using nlohmann::json;

namespace {

const QByteArray c_signKey("Orvo-test-key-16", 16);
const QString c_namespace = QStringLiteral("http://orvo.test/gis/");
const uint32_t c_crcSecret = 0x5ca2e8e5;  // CRC-32 of "secret"

template <typename Fn> void WriteRequest(CWebGisPipe3& pipe, Fn write)
{
    CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store, 4096);
    write(ar);
    ar.Close();
}

// A progress sink that cancels when asked to.
class CancellingProgress : public CProgressStub
{
public:
    bool IsOpen() override { return true; }
    int SetPos(int n) override { m_nLastPos = n; return 0; }
    bool Cancelled() override { return m_bCancel; }
    bool m_bCancel = false;
    int m_nLastPos = -1;
};

// A loopback port that was free a moment ago and that nothing listens on.
int ClosedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    return server.serverPort();
}

}  // namespace

class WebMethodTest : public FakeGisSuite<TempDirTest>
{
protected:
    static void SetUpTestSuite()
    {
        StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace});
    }
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "secret"}, {"flags", 4}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 2002}, {"password", "secret"}, {"kind", "phone"}});
        m_session.strNamespace = c_namespace;
        m_session.signKey = c_signKey;
        m_session.strAgent = QStringLiteral("OrvoTest");
    }

    bool Call(CWebMethod& method, QString& error) { return method.Call(m_session, s_fake->Server(), s_fake->Path(), error); }

    // A type-17 login of vehicle 1001 and phone 2002; returns the reply's session id.
    uint32_t ClientLog(CGisClientLogReply* pReply = nullptr)
    {
        CWebGisPipe3 pipe(false);
        CGisClientLogRequest req;
        req.SetClientText(QStringLiteral("Гараж:1.0.0.0"));
        req.m_dwVolumeSerial = 0x1A2B;
        req.m_byLoginKind = 1;
        req.SetCounts(1, 1);
        req.m_items[0] = {1001, c_crcSecret};
        req.m_items[1] = {2002, c_crcSecret};
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        QString error;
        EXPECT_TRUE(Call(pipe, error)) << error.toStdString();
        CGisClientLogReply reply;
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
        reply.Read(ar, &req);
        if (pReply)
            *pReply = reply;
        return reply.m_header.m_dwSessionId;
    }

    CWebSession m_session;
};

TEST_F(WebMethodTest, ClientLogRoundTripIsSignedAndWellFormed)
{
    CGisClientLogReply reply;
    ClientLog(&reply);
    ASSERT_TRUE(reply.HasStatus());
    EXPECT_EQ(reply.m_status, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(reply.m_flags, (std::vector<uint32_t>{4, 0}));

    json got = s_fake->Received();
    ASSERT_EQ(got.size(), 1u);
    const json& r = got[0];
    EXPECT_EQ(r["problems"], json::array());
    EXPECT_EQ(r["method"], "GisPipe3");
    EXPECT_EQ(r["soap_action"], "\"http://orvo.test/gis/GisPipe3\"");
    EXPECT_EQ(r["content_type"], "text/xml; charset=utf-8");
    EXPECT_EQ(r["user_agent"], "OrvoTest");
    EXPECT_EQ(r["http_version"], "HTTP/1.1");
    EXPECT_TRUE(r["signature_ok"].get<bool>());
    EXPECT_TRUE(r["b64_layout_ok"].get<bool>());
    EXPECT_TRUE(r["cookie"].is_null());
    const json& s = r["summary"];
    EXPECT_EQ(s["type"], 17);
    EXPECT_TRUE(s["checksum_ok"].get<bool>());
    EXPECT_TRUE(s["length_ok"].get<bool>());
    EXPECT_EQ(s["client_text"], "Гараж:1.0.0.0");
    EXPECT_EQ(s["volume_serial"], 0x1A2B);
    EXPECT_EQ(s["login_kind"], 1);
}

TEST_F(WebMethodTest, MapRequestBringsScriptedPositionsFuelAndCommands)
{
    uint32_t session = ClientLog();
    s_fake->Control({{"op", "queue_positions"}, {"id", 1001}, {"items", {{1000, 55451234, 37301234, 120, 7}, {1010, 0, 52, 1, 2}}}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 2002}, {"items", {{1005, 55000000, 37000000, 0, 0}}}});
    s_fake->Control({{"op", "queue_fuel"}, {"id", 1001}, {"samples", {{1003, 42}}}});
    s_fake->Control({{"op", "queue_command"}, {"kind", 2}, {"texts", {"Сообщение"}}});
    s_fake->Control({{"op", "set_map_options"}, {"server_time", 1700000000}, {"text", "привет"}});

    CWebGisPipe3 pipe(false);
    CGisMapRequest req;
    req.m_header.m_dwSessionId = session;
    req.m_byRequest = 8;
    req.m_wRequest = 999;
    req.SetCounts(2, 1);
    req.m_items[0] = {1001, 999, 0};
    req.m_items[1] = {1002, 0, 0};
    req.m_items[2] = {2002, 0, 0};
    WriteRequest(pipe, [&](CQelArchive& ar) { req.Serialize(ar); });
    QString error;
    ASSERT_TRUE(Call(pipe, error)) << error.toStdString();

    CRoverMapData data;
    CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
    data.Serialize(ar);
    EXPECT_EQ(data.m_aIds, (std::vector<uint32_t>{1001, 1002, 2002}));
    EXPECT_EQ(data.m_aItemEnds, (std::vector<uint32_t>{2, 2, 3}));
    ASSERT_EQ(data.m_aItems.size(), 3u);
    EXPECT_TRUE(data.m_aItems[1].IsAlarm());
    EXPECT_EQ(data.m_aFuelEnds, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(data.m_aFuelItems[0].wLevel, 42);
    EXPECT_EQ(data.m_timeServer.GetTime(), 1700000000);
    EXPECT_EQ(data.m_strText, QStringLiteral("привет"));
    ASSERT_EQ(data.m_aCommands.size(), 1u);
    EXPECT_EQ(data.m_aCommands[0]->m_aTexts, QStringList{QStringLiteral("Сообщение")});
    EXPECT_EQ(data.m_dwVehicleCount, 2u);
    EXPECT_EQ(data.m_dwPhoneCount, 1u);

    const json s = s_fake->Received(1)[0]["summary"];
    EXPECT_EQ(s["length_field"], 58);  // counts 4 bytes that are not sent
    EXPECT_TRUE(s["length_ok"].get<bool>());
    EXPECT_TRUE(s["checksum_ok"].get<bool>());
    EXPECT_TRUE(s["session_ok"].get<bool>());
}

TEST_F(WebMethodTest, AccountFramesTravelThroughGisPipeAccount)
{
    s_fake->Control({{"op", "add_account"}, {"name", "Гараж"}, {"password", "pw"}, {"stamp", 1234567}});
    s_fake->Control({{"op", "set_map_options"}, {"stamp_escape", true}});
    CWebGisPipe3 pipe(true);
    CGisAccountFrame req;
    req.m_dwCommand = GIS_CMD_GET_ACCOUNT_VERSION;
    req.m_strAccount = QStringLiteral("Гараж");
    req.m_dwCheck = 0xa0878f96;  // CRC-32 of "pw"
    WriteRequest(pipe, [&](CQelArchive& ar) { req.Serialize(ar); });
    QString error;
    ASSERT_TRUE(Call(pipe, error)) << error.toStdString();
    CGisAccountFrame answer;
    CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
    answer.Serialize(ar);
    EXPECT_EQ(answer.m_dwResult, 1u);
    EXPECT_EQ(answer.m_timeStamp.GetTime(), 1234567);

    const json r = s_fake->Received()[0];
    EXPECT_EQ(r["soap_action"], "\"http://orvo.test/gis/GisPipeAccount\"");
    EXPECT_EQ(r["summary"]["account"], "Гараж");
    EXPECT_EQ(r["summary"]["frame_version"], 2);
    EXPECT_EQ(r["summary"]["trailing"], 0);
}

TEST_F(WebMethodTest, SetCookieIsCarriedToTheNextCall)
{
    s_fake->Fault("set_cookie", {{"cookie", "ASP.NET_SessionId=abc; path=/"}});
    CWebGisPipe3 first(false);
    CGisLoginRequest login;
    login.m_items[0] = {1001, c_crcSecret};
    login.SetItemCount(1);
    WriteRequest(first, [&](CQelArchive& ar) { login.Write(ar); });
    QString error;
    ASSERT_TRUE(Call(first, error));
    EXPECT_EQ(first.m_strCookie, QByteArray("Cookie: ASP.NET_SessionId=abc; path=/\n"));

    CWebGisPipe3 second(false);
    second.m_strCookie = first.m_strCookie;
    WriteRequest(second, [&](CQelArchive& ar) { login.Write(ar); });
    ASSERT_TRUE(Call(second, error));
    json got = s_fake->Received();
    EXPECT_TRUE(got[0]["cookie"].is_null());
    EXPECT_EQ(got[1]["cookie"], "ASP.NET_SessionId=abc; path=/");
}

TEST_F(WebMethodTest, InjectedFaultsTakeTheirErrorPaths)
{
    auto login = [&](CWebGisPipe3& pipe) {
        CGisLoginRequest req;
        req.m_items[0] = {1001, c_crcSecret};
        req.SetItemCount(1);
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
    };
    auto readLogin = [](CWebGisPipe3& pipe) {
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
        CGisLoginReply reply;
        reply.Read(ar);
        return reply;
    };

    {  // HTTP 500: a failed call with the status in the error text
        s_fake->Fault("http500");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        EXPECT_FALSE(Call(pipe, error));
        EXPECT_TRUE(error.contains(QLatin1String("500"))) << error.toStdString();
    }
    {  // no result element
        s_fake->Fault("no_result");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        try
        {
            Call(pipe, error);
            FAIL() << "no exception";
        }
        catch (const CWebMethodException& e)
        {
            EXPECT_EQ(e.m_nCode, 0);
            EXPECT_EQ(e.m_strMessage, QStringLiteral("Function GisPipe3 returns no result\n"));
        }
    }
    {  // the start tag split across the 10000-byte boundary is still found
        s_fake->Fault("split_result");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        EXPECT_EQ(readLogin(pipe).m_status[0], 1);
    }
    {  // a character outside the Base64 alphabet fails the call
        s_fake->Fault("bad_base64");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        EXPECT_THROW(Call(pipe, error), CWebMethodException);
        EXPECT_FALSE(pipe.m_bResult);
    }
    {  // a short reply: the call succeeds, the packet read fails
        s_fake->Fault("short", {{"cut", 1}});
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        EXPECT_EQ(pipe.m_fileReply.GetLength(), 441u);
        EXPECT_THROW(readLogin(pipe), CArchiveException);
    }
    {  // an empty result: a good call and an empty reply
        s_fake->Fault("empty_result");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        EXPECT_EQ(pipe.m_fileReply.GetLength(), 0u);
    }
    {  // no end tag: the text runs to the next tag
        s_fake->Fault("no_end_tag");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        EXPECT_EQ(readLogin(pipe).m_status[0], 1);
    }
    {  // a refused login
        s_fake->Fault("refuse");
        CWebGisPipe3 pipe(false);
        login(pipe);
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        CGisLoginReply reply = readLogin(pipe);
        EXPECT_EQ(reply.m_status[0], 0);
        EXPECT_EQ(uint32_t(reply.m_header.m_dwSessionId), 0u);  // a copy: the packed field may be misaligned
    }
    {  // a damaged map answer is refused by its reader
        uint32_t session = ClientLog();
        s_fake->Fault("damaged");
        CWebGisPipe3 pipe(false);
        CGisMapRequest req(8);
        req.m_header.m_dwSessionId = session;
        req.SetCounts(1, 0);
        req.m_items[0] = {1001, 0, 0};
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Serialize(ar); });
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        CRoverMapData data;
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
        EXPECT_THROW(data.Serialize(ar), CArchiveException);
    }
}

TEST_F(WebMethodTest, AccountRefusalsComeWithAndWithoutMessage)
{
    for (const char* message : {"Нет доступа", ""})
    {
        s_fake->Fault("refuse", {{"message", message}});
        CWebGisPipe3 pipe(true);
        CGisAccountFrame req;
        req.m_dwCommand = GIS_CMD_NEW_ALARM_ADDRESS;
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Serialize(ar); });
        QString error;
        ASSERT_TRUE(Call(pipe, error));
        CGisAccountFrame answer;
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
        answer.Serialize(ar);
        EXPECT_EQ(answer.m_dwResult, 0u);
        EXPECT_EQ(answer.m_strMessage, QString::fromUtf8(message));
    }
}

TEST_F(WebMethodTest, AStalledReplyEndsAtTheTimeOut)
{
    m_session.nTransferTimeoutMs = 1000;
    s_fake->Fault("stall", {{"seconds", 20}});
    CWebGisPipe3 pipe(false);
    CGisLoginRequest req;
    req.SetItemCount(0);
    WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
    auto start = std::chrono::steady_clock::now();
    QString error;
    EXPECT_FALSE(Call(pipe, error));
    auto elapsed = std::chrono::steady_clock::now() - start;
    s_fake->Control({{"op", "release"}});
    EXPECT_FALSE(error.isEmpty());
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The gate of a call's thread hears when the request went out and whether its reply came
// whole; a gate withdrawn first keeps the request from going out whole.
TEST_F(WebMethodTest, TheRequestGateTellsWhatBecameOfTheRequest)
{
    auto login = [&](CRequestGate& gate, QString& error, const QString& server = QString()) {
        const CThreadRequestGate onGate(&gate);
        CWebGisPipe3 pipe(false);
        CGisLoginRequest req;
        req.SetItemCount(0);
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        return pipe.Call(m_session, server.isEmpty() ? s_fake->Server() : server, s_fake->Path(), error);
    };
    {
        SCOPED_TRACE("answered");
        CRequestGate gate;
        QString error;
        EXPECT_TRUE(login(gate, error)) << error.toStdString();
        EXPECT_TRUE(gate.IsOut());
        EXPECT_FALSE(gate.IsUnanswered());
        EXPECT_FALSE(gate.Withdraw());
    }
    {
        SCOPED_TRACE("held past the time-out");
        m_session.nTransferTimeoutMs = 1000;
        s_fake->Fault("stall", {{"seconds", 20}});
        CRequestGate gate;
        QString error;
        EXPECT_FALSE(login(gate, error));
        s_fake->Control({{"op", "release"}});
        EXPECT_TRUE(gate.IsOut());
        EXPECT_TRUE(gate.IsUnanswered());
    }
    {
        SCOPED_TRACE("an error status is an answer");
        s_fake->Fault("http500");
        CRequestGate gate;
        QString error;
        EXPECT_FALSE(login(gate, error));
        EXPECT_TRUE(gate.IsOut());
        EXPECT_FALSE(gate.IsUnanswered());
    }
    {
        SCOPED_TRACE("withdrawn");
        const size_t nBefore = s_fake->Received().size();
        CRequestGate gate;
        ASSERT_TRUE(gate.Withdraw());
        QString error;
        EXPECT_FALSE(login(gate, error));
        EXPECT_FALSE(gate.IsOut());
        // The fake read no request it could take.
        for (const json& r : s_fake->Received(nBefore))
            EXPECT_FALSE(r.contains("summary")) << r.dump();
    }
    {
        SCOPED_TRACE("no server");
        CRequestGate gate;
        QString error;
        // A port nothing listens on any more.
        EXPECT_FALSE(login(gate, error, QStringLiteral("127.0.0.1:%1").arg(ClosedPort())));
        EXPECT_FALSE(gate.IsOut());
    }
}

TEST_F(WebMethodTest, TheStopFlagAbortsWithinASecond)
{
    s_fake->Fault("stall", {{"seconds", 20}});
    std::atomic<bool> stop{false};
    CWebGisPipe3 pipe(false);
    pipe.m_pStop = &stop;
    CGisLoginRequest req;
    req.SetItemCount(0);
    WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
    QString error;
    auto call = std::async(std::launch::async, [&] { return Call(pipe, error); });
    ASSERT_EQ(s_fake->Control({{"op", "wait_requests"}, {"count", 1}, {"timeout", 10}}).get<int>(), 1);
    stop = true;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    // The fake holds the stalled reply for 20 s or until released: the call came back while it
    // is still held, so the stop ended it, not the reply.
    EXPECT_EQ(s_fake->Control({{"op", "held"}}).get<int>(), 1);
    EXPECT_FALSE(call.get());
    s_fake->Control({{"op", "release"}});
}

TEST_F(WebMethodTest, CancelThroughTheFlagOrTheProgressSink)
{
    CGisLoginRequest req;
    req.m_items[0] = {1001, c_crcSecret};
    req.SetItemCount(1);
    {
        CWebGisPipe3 pipe(false);
        CancellingProgress progress;
        progress.m_bCancel = true;
        pipe.m_pProgress = &progress;
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        QString error;
        try
        {
            Call(pipe, error);
            FAIL() << "not cancelled";
        }
        catch (const CWebMethodException& e)
        {
            EXPECT_EQ(e.m_nCode, 1);
            EXPECT_EQ(e.m_strMessage, QStringLiteral("Canceled"));
        }
        EXPECT_GE(progress.m_nLastPos, 0);  // the content length was known
    }
    {
        CWebGisPipe3 pipe(false);
        pipe.m_bCancel = true;
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        QString error;
        try
        {
            Call(pipe, error);
            FAIL() << "not cancelled";
        }
        catch (const CWebMethodException& e)
        {
            EXPECT_EQ(e.m_nCode, 0);
        }
        EXPECT_FALSE(pipe.m_bCancel.load());
    }
}

TEST_F(WebMethodTest, AProxyWithBasicAuthenticationCarriesTheCall)
{
    m_session.bUseProxy = true;
    m_session.strProxyAddress = QStringLiteral("127.0.0.1");
    m_session.nProxyPort = s_fake->ProxyPort();
    m_session.strProxyUser = QStringLiteral("proxyuser");
    m_session.strProxyPassword = QStringLiteral("proxypass");
    CGisLoginRequest req;
    req.m_items[0] = {1001, c_crcSecret};
    req.SetItemCount(1);
    {
        CWebGisPipe3 pipe(false);
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        QString error;
        ASSERT_TRUE(Call(pipe, error)) << error.toStdString();
        json state = s_fake->State();
        ASSERT_EQ(state["proxy_log"].size(), 1u);
        EXPECT_EQ(state["proxy_log"][0]["proxy_authorization"], "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
        EXPECT_TRUE(s_fake->Received()[0]["via_proxy"].get<bool>());
    }
    {  // without a password no credential is sent, and this proxy refuses
        m_session.strProxyPassword.clear();
        CWebGisPipe3 pipe(false);
        WriteRequest(pipe, [&](CQelArchive& ar) { req.Write(ar); });
        QString error;
        EXPECT_FALSE(Call(pipe, error));
        EXPECT_TRUE(error.contains(QLatin1String("407"))) << error.toStdString();
        json state = s_fake->State();
        EXPECT_TRUE(state["proxy_log"][1]["proxy_authorization"].is_null());
    }
}

namespace {

class CTestMethod : public CWebMethod
{
public:
    CTestMethod() : CWebMethod("Echo", 2) {}
    QByteArray GetParam(int index) override { return index == 0 ? "<a>1</a>\n" : "<b>2</b>\n"; }
    void OnResult(const QByteArray& text) override { m_strResult = text; }
    QByteArray m_strResult;
};

}  // namespace

TEST_F(WebMethodTest, TheEnvelopeHasItsExactLines)
{
    CTestMethod method;
    QString error;
    // The call fails at the fake (unknown method) but the body is built first.
    m_session.strNamespace = QStringLiteral("http://x.test/a&b/");
    method.Call(m_session, s_fake->Server(), s_fake->Path(), error);
    EXPECT_EQ(method.m_strBody,
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                         "<soap:Body>\n"
                         "<Echo xmlns=\"http://x.test/a&amp;b/\">\n"
                         "<a>1</a>\n<b>2</b>\n</Echo>\n"
                         "</soap:Body>\n"
                         "</soap:Envelope>\n"));
    // The base reader takes the text between the result tags from the whole reply.
    method.ReadResponse(QByteArray(12000, ' ') + "<EchoResult>ok</EchoResult>");
    EXPECT_EQ(method.m_strResult, QByteArray("ok"));
}

TEST_F(WebMethodTest, TheCrashDumpGoesZippedAndTheLogAfterIt)
{
    const QByteArray dump("MDMP crash dump bytes \x01\x02\x03", 25);
    WriteFileBytes(Path(QString::fromLatin1(c_szCrashDumpName)), dump);
    WriteFileBytes(g_strLogFile, QByteArray("log line 1\r\nlog line 2\r\n"));
    // No ERRORLOG.TXT: the dump goes with the program log only.

    CCrashUploadSource source;
    source.strStartDir = Dir();
    source.strLogFile = g_strLogFile;
    source.guidDb = GUID::FromQUuid(QUuid(QStringLiteral("{00ab12cd-0001-0a0b-0102-030405060708}")));
    source.dwVersion = 195;
    source.dwVolumeSerial = 0x1A2B;
    UploadCrashFiles(m_session, s_fake->Server(), s_fake->Path(), source);

    json uploads = s_fake->State()["uploads"];
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]["method"], "PutCrashDump3");
    EXPECT_EQ(uploads[0]["str_guid"], "ab12cd-1-a0b-0102030405060708_1a2b_195");
    EXPECT_EQ(uploads[0]["entries"], (json{"CRASH.DMP", "Orvo.log"}));
    ASSERT_FALSE(uploads[0]["unzip_t"].is_null()) << "unzip is not installed";
    EXPECT_TRUE(uploads[0]["unzip_t"]["ok"].get<bool>()) << uploads[0]["unzip_t"]["output"];
    EXPECT_EQ(uploads[1]["method"], "PutLogFile");
    EXPECT_EQ(uploads[1]["str_guid"], "{00AB12CD-0001-0A0B-0102-030405060708}_6699");
    // Signatures were checked by the fake for both.
    for (const json& r : s_fake->Received())
        EXPECT_TRUE(r["signature_ok"].get<bool>());
    // After success the dump and its zip are gone; the log stays.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("CRASH.DMP"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("CRASH.zip"))));
    EXPECT_TRUE(QFile::exists(g_strLogFile));
}

TEST_F(WebMethodTest, ARefusedDumpStaysForTheNextTime)
{
    WriteFileBytes(Path(QStringLiteral("CRASH.DMP")), QByteArray("dump"));
    WriteFileBytes(Path(QStringLiteral("ERRORLOG.TXT")), QByteArray("error report"));
    WriteFileBytes(g_strLogFile, QByteArray("log\r\n"));
    s_fake->Fault("refuse", {{"method", "PutCrashDump3"}});
    CCrashUploadSource source;
    source.strStartDir = Dir();
    source.strLogFile = g_strLogFile;
    UploadCrashFiles(m_session, s_fake->Server(), s_fake->Path(), source);
    json uploads = s_fake->State()["uploads"];
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]["entries"], (json{"CRASH.DMP", "Orvo.log", "ERRORLOG.TXT"}));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("CRASH.DMP"))));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("CRASH.zip"))));
}

TEST(WebSendCrashDump, ResultTrueInAnyCaseIsSuccess)
{
    CWebSendCrashDump dump;
    CWebSendLogFile log;
    for (auto [text, ok] : {std::pair<const char*, bool>{"true", true}, {"TRUE", true}, {"false", false}, {"yes", false}, {"", false}})
    {
        dump.OnResult(text);
        log.OnResult(text);
        EXPECT_EQ(dump.m_bResult, ok) << text;
        EXPECT_EQ(log.m_bResult, ok) << text;
    }
}

TEST(SignRequest, IsTheMd5OfDataAndConstant)
{
    // MD5("abc" + "0123456789abcdef") = MD5("abc0123456789abcdef").
    uint8_t digest[16];
    SignRequest(digest, "abc", 3, QByteArray("0123456789abcdef"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex(), QByteArray("77c79a0bd87e55ddc165250753946bec"));
}

TEST(WebGisPipe3, RefusesToRunWithoutTheSigningKey)
{
    CWebSession session;  // no key: nothing is sent anywhere
    CWebGisPipe3 pipe(false);
    QString error;
    EXPECT_FALSE(pipe.Call(session, QStringLiteral("127.0.0.1:9"), QStringLiteral("/x"), error));
    EXPECT_FALSE(error.isEmpty());
}
