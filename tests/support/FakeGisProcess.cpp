#include "FakeGisProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

FakeGisProcess::FakeGisProcess() : FakeGisProcess(Options())
{
}

FakeGisProcess::FakeGisProcess(const Options& options) : m_options(options)
{
}

FakeGisProcess::~FakeGisProcess()
{
    Stop();
}

bool FakeGisProcess::Start(QString* pError)
{
    // -B: no byte-code caches written beside the fake's sources.
    QStringList args{QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/run_fake_gis.py")};
    if (!m_options.signKey.isEmpty())
        args << QStringLiteral("--sign-key") << QString::fromLatin1(m_options.signKey.toHex());
    if (!m_options.strNamespace.isEmpty())
        args << QStringLiteral("--namespace") << m_options.strNamespace;
    args << QStringLiteral("--proxy-user") << m_options.strProxyUser << QStringLiteral("--proxy-password")
         << m_options.strProxyPassword;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), args);
    auto fail = [&](const QString& why) {
        if (pError)
            *pError = why;
        Stop();
        return false;
    };
    if (!m_process.waitForStarted(10000))
        return fail(QStringLiteral("python3 did not start: ") + m_process.errorString());
    QByteArray line;
    while (!line.contains('\n'))
    {
        if (!m_process.waitForReadyRead(15000))
            return fail(QStringLiteral("the fake printed no ports"));
        line += m_process.readAll();
    }
    try
    {
        auto ports = nlohmann::json::parse(line.left(line.indexOf('\n')).toStdString());
        m_nHttpPort = ports.at("http_port").get<int>();
        m_nUdpPort = ports.at("udp_port").get<int>();
        m_nProxyPort = ports.at("proxy_port").get<int>();
        m_strPath = QString::fromStdString(ports.at("path").get<std::string>());
    }
    catch (const std::exception& e)
    {
        return fail(QStringLiteral("bad port line: ") + QString::fromUtf8(e.what()));
    }
    return true;
}

void FakeGisProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

nlohmann::json FakeGisProcess::Control(const nlohmann::json& request)
{
    std::string url = "http://127.0.0.1:" + std::to_string(m_nHttpPort) + "/control";
    std::string body = request.dump();
    std::string reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("fake control unreachable: ") + curl_easy_strerror(rc));
    auto answer = nlohmann::json::parse(reply);
    if (!answer.value("ok", false))
        throw std::runtime_error("fake refused " + body + ": " + answer.value("error", std::string()));
    return answer["result"];
}

void FakeGisProcess::Fault(const std::string& kind, nlohmann::json params)
{
    params["op"] = "fault";
    params["kind"] = kind;
    Control(params);
}

void StartSuiteFake(FakeGisProcess*& pFake, const FakeGisProcess::Options& options)
{
    pFake = new FakeGisProcess(options);
    QString error;
    if (!pFake->Start(&error))
    {
        StopSuiteFake(pFake);
        FAIL() << error.toStdString();
    }
}

void StopSuiteFake(FakeGisProcess*& pFake)
{
    delete pFake;
    pFake = nullptr;
}
