#pragma once
// Plain HTTP GET transfers over libcurl for the version server and the tile-archive server:
// into memory or into a file that appears under its name only when complete. Every transfer
// has a connect time-out and a stall time-out and ends within a tenth of a second of its stop
// flag being set.

#include "WebMethod.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// "http://server/path" for a bare "host[:port]", the server's own scheme when it names one.
QString MakeServerUrl(const QString& server, const QString& path);

// A redirect a transfer may follow: to HTTPS on the host it was sent to (any port), without
// credentials in the address.
bool IsSecureRedirectOnSameHost(const QString& from, const QString& to);

class CHttpTransfer
{
public:
    // The session (proxy, agent, connect time-out) and the stop flag must outlive the object.
    CHttpTransfer(const CWebSession& session, const std::atomic<bool>* pStop);
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // The whole body, at most nMaxBytes. False with the error text on any failure.
    bool GetText(const QString& url, QByteArray& body, QString& error, int64_t nMaxBytes = 4 << 20);
    // Streams the body into target: written under a temporary name in target's folder and
    // renamed over target only when the transfer completed; nothing is left behind otherwise.
    // A body longer than nMaxBytes (when not negative) ends the transfer as a failure.
    bool GetFile(const QString& url, const QString& target, QString& error, int64_t* pBytes = nullptr,
                 int64_t nMaxBytes = -1);

    // No byte for this long ends a transfer (a stalled server).
    long m_nStallTimeoutMs = 60000;
    // The whole transfer, connection included; 0: no limit beyond the stall time-out.
    long m_nTotalTimeoutMs = 0;
    // Called with the bytes received so far after each piece (on the transfer's thread).
    std::function<void(int64_t)> m_fnProgress;
    // After a call: the transfer ended on the stop flag.
    bool WasStopped() const { return m_bStopped; }
    // After a call: libcurl's result code (0 for a completed transfer).
    int GetCurlCode() const { return m_nCurlCode; }
    // After a call: the HTTP status of the last reply (0 when none came).
    long GetHttpStatus() const { return m_nHttpStatus; }
    // Redirects followed (IsSecureRedirectOnSameHost only); any other, or one more, fails the
    // transfer with its status. None by default.
    int m_nMaxRedirects = 0;

private:
    using Sink = std::function<bool(const char*, size_t)>;
    bool Run(const QString& url, const Sink& sink, QString& error);
    // One request; a redirect's target goes to *pLocation.
    bool RunOnce(const QString& url, const Sink& sink, QString& error, QString* pLocation);

    const CWebSession& m_session;
    const std::atomic<bool>* m_pStop;
    bool m_bStopped = false;
    int m_nCurlCode = 0;
    long m_nHttpStatus = 0;
};
