#pragma once
// The scripted SMTP server (tests/fakes/run_fake_smtp.py) as a child process on 127.0.0.1,
// driven by JSON lines on its standard input and output; and a certificate for its STARTTLS,
// made by "openssl req".

#include "support/FakeStart.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

class FakeSmtp
{
public:
    FakeSmtp() = default;
    ~FakeSmtp() { Stop(); }
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    bool Start(QString* pError)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), {QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/run_fake_smtp.py")});
        const QByteArray line = WaitForFakeLine(m_process);
        if (line.isEmpty())
            return Fail(pError, QStringLiteral("the fake printed no port"));
        m_nPort = nlohmann::json::parse(line.toStdString()).at("port").get<int>();
        return true;
    }

    void Stop()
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

    uint16_t Port() const { return uint16_t(m_nPort); }

    nlohmann::json Control(const nlohmann::json& request, int nWaitMs = 30000)
    {
        m_process.write(QByteArray::fromStdString(request.dump() + "\n"));
        m_process.waitForBytesWritten(5000);
        const std::string line = ReadLine(nWaitMs);
        if (line.empty())
            throw std::runtime_error("the fake did not answer " + request.dump());
        auto answer = nlohmann::json::parse(line);
        if (!answer.value("ok", false))
            throw std::runtime_error("fake refused " + request.dump() + ": " + answer.value("error", std::string()));
        return answer["result"];
    }
    void Configure(const nlohmann::json& scenario) { Control({{"op", "configure"}, {"scenario", scenario}}); }
    // Waits until count sessions have ended (at most timeout seconds) and returns those that did.
    nlohmann::json Sessions(int count = 1, double timeout = 20)
    {
        return Control({{"op", "sessions"}, {"count", count}, {"timeout", timeout}}, int(timeout * 1000) + 10000);
    }
    // Connections accepted since the last Configure, counted as they are accepted.
    int Accepted() { return Control({{"op", "accepted"}}).get<int>(); }

private:
    std::string ReadLine(int nWaitMs)
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(nWaitMs))
                return std::string();
        return m_process.readLine().trimmed().toStdString();
    }
    bool Fail(QString* pError, const QString& why)
    {
        if (pError)
            *pError = why;
        Stop();
        return false;
    }

    QProcess m_process;
    int m_nPort = 0;
};

// A self-signed certificate for host name (its own CA) with its key, in dir as name.pem and
// name.key. False when openssl fails.
inline bool MakeTestCertificate(const QString& dir, const QString& name, const QString& host)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + host, QStringLiteral("-keyout"),
                   QDir(dir).filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
                   QDir(dir).filePath(name + QStringLiteral(".pem"))});
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}
