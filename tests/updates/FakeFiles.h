/*
 * Starts a Python script that serves files over HTTP and lets a test fill and question it. Start
 * reads one JSON line from the script's output and takes the port from it; the addresses built
 * later depend on that port, so Start has to succeed first. Put, PutZip and Requests each go
 * through Control, which posts one request and waits for its answer. The object owns the process
 * and ends it when destroyed.
 */
#pragma once
// The fake version and tile-archive server (tests/fakes/run_fake_files.py) as a child process
// on 127.0.0.1, with its JSON control endpoint.

#include "support/FakeStart.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

class FakeFiles
{
public:
    FakeFiles() = default;
    ~FakeFiles() { Stop(); }
    FakeFiles(const FakeFiles&) = delete;
    FakeFiles& operator=(const FakeFiles&) = delete;

    bool Start(QString* pError)
    {
        // Errors of the script show up in the test's output, while its standard output stays piped
        // for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), {QStringLiteral(ORVO_FAKES_DIR "/run_fake_files.py")});
        const QByteArray line = WaitForFakeLine(m_process);
        if (line.isEmpty())
            return Fail(pError, QStringLiteral("the fake printed no port"));
        // A line such as {"port": 40123} gives 40123. Malformed JSON or a missing port throws
        // instead of returning false.
        m_nPort = nlohmann::json::parse(line.toStdString()).at("port").get<int>();
        return true;
    }

    // Closing the script's input asks it to end; it is killed if it has not done so in five
    // seconds. Repeated calls do nothing.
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

    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(m_nPort); }

    // Blocks the calling thread for up to 60 seconds. Throws when the transfer fails or the answer
    // lacks a true "ok".
    nlohmann::json Control(const nlohmann::json& request)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_nPort) + "/__control";
        const std::string body = request.dump();
        std::string reply;
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // An empty proxy overrides proxy settings from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // curl does not copy the body, so the string must outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // The handle and headers are already freed, so throwing leaks nothing.
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("fake control unreachable: ") + curl_easy_strerror(rc));
        auto answer = nlohmann::json::parse(reply);
        if (!answer.value("ok", false))
            throw std::runtime_error("fake refused " + body + ": " + answer.value("error", std::string()));
        return answer["result"];
    }

    void Put(const std::string& path, const QByteArray& data)
    {
        Control({{"op", "put"}, {"path", path}, {"hex", data.toHex().toStdString()}});
    }
    // Builds the zip in the fake; returns its bytes.
    QByteArray PutZip(const std::string& path, const nlohmann::json& entries,
                      const nlohmann::json& modes = nlohmann::json::object())
    {
        const std::string hex = Control({{"op", "put_zip"}, {"path", path}, {"entries", entries}, {"modes", modes}});
        return QByteArray::fromHex(QByteArray::fromStdString(hex));
    }
    nlohmann::json Requests() { return Control({{"op", "requests"}}); }

private:
    // curl may deliver one reply in several pieces, hence the append. Returning another count
    // would abort the transfer.
    static size_t Collect(char* data, size_t size, size_t count, void* user)
    {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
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
