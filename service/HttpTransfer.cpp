/*
 * Fetches one URL by HTTP GET and hands the body piece by piece to a sink, which collects it in
 * memory (GetText) or in a temporary file (GetFile). Both go through Run, which repeats RunOnce
 * for each redirect it may follow. RunOnce drives one libcurl transfer in a polling loop, while
 * OnData passes on the data and notes in a TransferState why it broke off. RunOnce then turns
 * those notes, libcurl's result and the HTTP status into the error text, and only status 200
 * counts as success.
 */
#include "HttpTransfer.h"

#include "core/Log.h"

#include "core/AtomicFile.h"

#include <QUrl>
#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CurlMultiDeleter
{
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};

// Lives on RunOnce's stack for one request. The two flags record why OnData aborted, since libcurl
// reports both cases as the same write error.
struct TransferState
{
    CURL* h;
    const std::function<bool(const char*, size_t)>* pSink;
    const std::atomic<bool>* pStop;
    const std::function<void(int64_t)>* pProgress;
    int64_t nReceived = 0;
    bool bStopped = false;
    bool bSinkFailed = false;
};

// Returning anything other than n makes libcurl abort the transfer, so 0 is the way to end it from
// here.
size_t OnData(char* data, size_t size, size_t count, void* user)
{
    auto* st = static_cast<TransferState*>(user);
    const size_t n = size * count;
    if (st->pStop && st->pStop->load())
    {
        st->bStopped = true;
        return 0;
    }
    // The body of a redirect is no part of what was asked for.
    long status = 0;
    curl_easy_getinfo(st->h, CURLINFO_RESPONSE_CODE, &status);
    // Claiming these bytes as consumed keeps the transfer going to its normal end, so RunOnce can
    // still read the redirect's target. The sink stays empty for the next hop.
    if (status >= 300 && status < 400)
        return n;
    if (!(*st->pSink)(data, n))
    {
        st->bSinkFailed = true;
        return 0;
    }
    st->nReceived += int64_t(n);
    if (*st->pProgress)
        (*st->pProgress)(st->nReceived);
    return n;
}

}  // namespace

QString MakeServerUrl(const QString& server, const QString& path)
{
    const QString lower = server.toLower();
    const bool bScheme = lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
    return (bScheme ? server : QStringLiteral("http://") + server) + path;
}

bool IsSecureRedirectOnSameHost(const QString& from, const QString& to)
{
    const QUrl a(from), b(to);
    return a.isValid() && b.isValid() && b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !a.host().isEmpty() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && b.userInfo().isEmpty();
}

CHttpTransfer::CHttpTransfer(const CWebSession& session, const std::atomic<bool>* pStop) :
    m_session(session), m_pStop(pStop)
{
    InitCurlOnce();
}

// nHops counts the redirects already followed. With m_nMaxRedirects = 1 the first redirect is
// followed at nHops 0 and a second one fails at nHops 1. Each check compares with the address just
// requested, not with the first one. The error text on failure is that of the last request.
bool CHttpTransfer::Run(const QString& url, const Sink& sink, QString& error)
{
    QString current = url;
    for (int nHops = 0;; ++nHops)
    {
        QString location;
        if (RunOnce(current, sink, error, &location))
            return true;
        if (location.isEmpty() || nHops >= m_nMaxRedirects || !IsSecureRedirectOnSameHost(current, location))
            return false;
        current = location;
    }
}

bool CHttpTransfer::RunOnce(const QString& url, const Sink& sink, QString& error, QString* pLocation)
{
    m_bStopped = false;
    m_nHttpStatus = 0;
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
    {
        error = QStringLiteral("no transfer handle");
        return false;
    }
    CURL* h = easy.get();
    TransferState st{h, &sink, m_pStop, &m_fnProgress};
    const QByteArray u = url.toUtf8();
    const QByteArray agent = m_session.strAgent.toUtf8();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, m_session.nConnectTimeoutMs);
    // A stall rather than a total time limit: the deep zoom levels are large.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds and 0 would switch the check off, so the value is rounded up and
    // kept at 1 or more: 1500 ms gives 2 s, 0 ms gives 1 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (m_nStallTimeoutMs + 999) / 1000));
    if (m_nTotalTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, m_nTotalTimeoutMs);
    // Statuses from 400 up become a libcurl error, so an error page does not reach the sink.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
    // Never served from or stored into a cache on the way.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CCurlProxy proxy;
    proxy.Apply(h, m_session);

    // The multi interface waits at most 100 ms at a time, so a stop is seen at once even while
    // the server sends nothing.
    curl_multi_add_handle(multi.get(), h);
    int running = 1;
    CURLcode rc = CURLE_OK;
    while (running)
    {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
        {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (m_pStop && m_pStop->load())
        {
            st.bStopped = true;
            break;
        }
        if (running)
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    int left = 0;
    // The transfer's own result comes only through this message; curl_multi_perform reports just
    // the state of the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE)
            rc = msg->data.result;
    curl_multi_remove_handle(multi.get(), h);
    m_nCurlCode = int(rc);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &m_nHttpStatus);
    // This must come before the test of rc: after a stop no final message may have arrived, and rc
    // would still be CURLE_OK. A stop seen just as the last byte came in also counts as
    // interrupted.
    if (st.bStopped)
    {
        m_bStopped = true;
        error = QStringLiteral("interrupted");
        return false;
    }
    if (st.bSinkFailed)
    {
        error = QStringLiteral("cannot store the data");
        return false;
    }
    if (rc != CURLE_OK)
    {
        error = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc)).left(512);
        return false;
    }
    // Redirects arrive here with CURLE_OK because libcurl is not told to follow them. Other codes
    // such as 204 or 206 fail too, though their body may already have gone to the sink, so callers
    // must drop what they collected.
    if (m_nHttpStatus != 200)
    {
        error = QStringLiteral("HTTP %1").arg(m_nHttpStatus);
        char* location = nullptr;
        if (m_nHttpStatus >= 300 && m_nHttpStatus < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location && pLocation)
            *pLocation = QString::fromUtf8(location);
        return false;
    }
    return true;
}

// The limit is tested before a piece is appended, so memory use stays within it, and a body of
// exactly nMaxBytes passes. The caller's body is assigned only on success.
bool CHttpTransfer::GetText(const QString& url, QByteArray& body, QString& error, int64_t nMaxBytes)
{
    QByteArray data;
    const Sink sink = [&](const char* p, size_t n) {
        if (int64_t(data.size()) + int64_t(n) > nMaxBytes)
            return false;
        data.append(p, qsizetype(n));
        return true;
    };
    if (!Run(url, sink, error))
        return false;
    body = data;
    return true;
}

// The temporary file is opened before the request, so an unwritable folder fails without any
// network traffic. *pBytes is set only after the commit.
bool CHttpTransfer::GetFile(const QString& url, const QString& target, QString& error, int64_t* pBytes,
                            int64_t nMaxBytes)
{
    CAtomicFile file(target);
    if (!file.Open())
    {
        error = file.ErrorString();
        return false;
    }
    int64_t nBytes = 0;
    bool bTooLong = false;
    const Sink sink = [&](const char* p, size_t n) {
        nBytes += int64_t(n);
        if (nMaxBytes >= 0 && nBytes > nMaxBytes)
        {
            bTooLong = true;
            return false;
        }
        return file.Write(p, n);
    };
    if (!Run(url, sink, error))
    {
        // Replaces the general text that RunOnce gives for a sink that refused data.
        if (bTooLong)
            error = QStringLiteral("more than %1 bytes").arg(nMaxBytes);
        file.Discard();
        return false;
    }
    if (!file.Commit())
    {
        error = file.ErrorString();
        return false;
    }
    if (pBytes)
        *pBytes = nBytes;
    return true;
}
