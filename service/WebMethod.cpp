/*
 * Posts one SOAP request through libcurl and routes the reply to the subclass. Call resets the
 * per-call state, builds the body from the subclass's GetParam and runs the transfer, during which
 * the static callbacks feed the body out and collect headers and data in the object. Callbacks
 * only record why they stopped; Call turns that into an exception or an error text once libcurl
 * has returned. Stop flags and request gates reach a call through thread-local pointers, read when
 * Call starts, so they must be set on the calling thread beforehand.
 */
#include "WebMethod.h"

#include "core/Cp1251.h"
#include "core/IProgress.h"
#include "core/Log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

void InitCurlOnce()
{
    // Threads that arrive together wait here until the first has finished the set-up, so none can
    // create a handle too early.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct CurlDeleter
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SlistDeleter
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

// The header value after "name:" with blanks and tabs skipped, or -1 when absent.
int FindHeader(const QByteArray& headers, const char* name)
{
    return int(headers.toLower().indexOf(QByteArray(name).toLower()));
}

}  // namespace

// The libcurl callbacks; exceptions cannot cross them, so they are parked in m_pending.
struct CWebMethodCurl
{
    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CWebMethod*>(user);
        QByteArray line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/"))
        {
            // Only the headers of the last response survive. After a proxy's 407 followed by a
            // 200, the cookie and the length come from the 200 alone.
            self->m_headers.clear();  // a new response (after an interim one)
            self->m_nContentLength = 0;
        }
        if (uint64_t(self->m_headers.size() + line.size()) > CWebMethod::c_nMaxHeaderBytes)
        {
            self->m_bTooLarge = true;
            return 0;
        }
        self->m_headers += line;
        // Known before the body arrives, for the progress position.
        if (line.toLower().startsWith("content-length:"))
            self->m_nContentLength = line.mid(15).trimmed().toInt();
        return size * count;
    }

    static size_t OnData(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CWebMethod*>(user);
        const size_t n = size * count;
        // Checked before the data is appended, so the buffer never grows past the limit; a reply
        // of exactly m_nMaxReplyBytes still passes. Returning less than libcurl offered makes it
        // end the transfer with an error.
        if (self->m_nReceived + n > self->m_nMaxReplyBytes)
        {
            self->m_bTooLarge = true;
            return 0;
        }
        self->m_reply.append(data, qsizetype(n));
        self->m_nReceived += n;
        // The exchange uses up the cancel request, so it ends one call and not the next one on
        // this object as well. The flag is looked at only when body data arrives; the stop flags
        // in OnProgress also work while the connection is idle.
        if (self->m_bCancel.exchange(false))
        {
            self->m_pending.emplace(QStringLiteral("Canceled"), CWebMethodException::codeCanceled);
            return 0;
        }
        if (IProgress* p = self->m_pProgress)
        {
            if (p->IsOpen())
            {
                // Without a known length the position stays put, but the messages are still
                // pumped. With 50000 of 200000 bytes received the position is 25.
                if (self->m_nContentLength > 0)
                    p->SetPos(int(self->m_nReceived * 100 / uint64_t(self->m_nContentLength)));
                p->PeekAndPump(true);
            }
            if (p->Cancelled())
            {
                self->m_bCancel = false;
                self->m_pending.emplace(QStringLiteral("Canceled"), CWebMethodException::codeProgressCanceled);
                return 0;
            }
        }
        return n;
    }

    // The body as libcurl sends it; the gate hears of the request's last bytes before they go.
    static size_t OnRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CWebMethod*>(user);
        const size_t nLeft = size_t(self->m_strBody.size() - self->m_nBodySent);
        const size_t n = std::min(size * count, nLeft);
        if (n == 0)
            return 0;
        // Only the piece that completes the body asks the gate. If a body of 100000 bytes is read
        // through a 65536-byte buffer, the first piece goes out freely and the remaining 34464
        // need its consent. A refusal aborts before they are copied, so the service never gets a
        // whole request.
        if (n == nLeft && self->m_pGate && !self->m_pGate->Send())
            return CURL_READFUNC_ABORT;
        std::memcpy(buffer, self->m_strBody.constData() + self->m_nBodySent, n);
        self->m_nBodySent += qsizetype(n);
        return n;
    }
    // A request sent again (after a proxy's challenge) starts from its first byte.
    static int OnSeek(void* user, curl_off_t offset, int origin)
    {
        auto* self = static_cast<CWebMethod*>(user);
        // Only absolute positions within the body are accepted; the end itself is valid and leaves
        // nothing to send.
        if (origin != SEEK_SET || offset < 0 || offset > curl_off_t(self->m_strBody.size()))
            return CURL_SEEKFUNC_CANTSEEK;
        self->m_nBodySent = qsizetype(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<CWebMethod*>(user);
        // A non-zero return makes libcurl abort, and Call then reports an ordinary transport
        // failure and not a cancel exception. Either flag is enough: the one set on the object or
        // the one taken from the thread.
        return (self->m_pStop && self->m_pStop->load()) || (self->m_pThreadStop && self->m_pThreadStop->load()) ? 1 : 0;
    }

    // The cookie of a 200 reply.
    static void TakeHeaders(CWebMethod* self)
    {
        const QByteArray& h = self->m_headers;
        int pos = FindHeader(h, "Set-Cookie");
        if (pos >= 0)
        {
            // Only the first Set-Cookie line is used, up to its line break. Skipping the 10
            // characters of the name keeps the colon, so "Cookie" can be put straight in front.
            // Without such a header the previous cookie stays.
            int end = pos;
            while (end < h.size() && h[end] != '\r' && h[end] != '\n')
                end++;
            // "Set-Cookie: a=b; path=/" becomes "Cookie: a=b; path=/", attributes and all.
            self->m_strCookie = "Cookie" + h.mid(pos + 10, end - pos - 10) + "\n";
        }
    }
};

void CCurlProxy::Apply(void* hCurl, const CWebSession& session)
{
    CURL* h = static_cast<CURL*>(hCurl);
    if (session.bUseProxy)
    {
        m_proxy = "http://" + session.strProxyAddress.toUtf8() + ":" + QByteArray::number(session.nProxyPort);
        curl_easy_setopt(h, CURLOPT_PROXY, m_proxy.constData());
        // An empty list sends every host through the proxy, even when the environment names
        // exceptions.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (!session.strProxyUser.isEmpty() && !session.strProxyPassword.isEmpty())
        {
            // libcurl sends "Proxy-Authorization: Basic base64(user:password)" with the first
            // request; the credential goes nowhere else.
            m_user = Cp1251Encode(session.strProxyUser);
            m_password = Cp1251Encode(session.strProxyPassword);
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, m_user.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, m_password.constData());
        }
    }
}

namespace {
// Each thread has its own pair, so a guard on one worker does not touch the calls of another. A
// null pointer means that no flag or gate is in force.
thread_local const std::atomic<bool>* t_pCallStop = nullptr;
thread_local CRequestGate* t_pRequestGate = nullptr;
}

bool CRequestGate::Send()
{
    // A failed exchange reloads nState, so the loop ends either with the request marked as sent or
    // on seeing a withdrawal. An answered gate goes back to sent, which lets one gate follow
    // several requests in turn.
    int nState = m_nState.load();
    while (nState != stateWithdrawn)
        if (m_nState.compare_exchange_weak(nState, stateSent))
            return true;
    return false;
}

void CRequestGate::Answered()
{
    // Only a sent request can become answered. A reply that arrives before the last body bytes
    // were handed over leaves the gate idle, and a withdrawn gate stays withdrawn.
    int nState = stateSent;
    m_nState.compare_exchange_strong(nState, stateAnswered);
}

bool CRequestGate::Withdraw()
{
    // The exchange succeeds only from idle. On failure nState receives the current state, so a
    // repeated withdrawal also gives true, while sent or answered gives false. Since Send uses the
    // same atomic, exactly one of the two sides wins.
    int nState = stateIdle;
    return m_nState.compare_exchange_strong(nState, stateWithdrawn) || nState == stateWithdrawn;
}

bool CRequestGate::IsOut() const
{
    const int nState = m_nState.load();
    return nState == stateSent || nState == stateAnswered;
}

bool CRequestGate::IsUnanswered() const
{
    return m_nState.load() == stateSent;
}

CThreadRequestGate::CThreadRequestGate(CRequestGate* pGate) : m_pOuter(t_pRequestGate)
{
    // The previous pointer is kept and put back by the destructor, so guards nest but must end in
    // reverse order on the thread that made them. A null gate hides the outer one for its
    // lifetime.
    t_pRequestGate = pGate;
}

CThreadRequestGate::~CThreadRequestGate()
{
    t_pRequestGate = m_pOuter;
}

CRequestGate* CThreadRequestGate::Current()
{
    return t_pRequestGate;
}

CThreadCallStop::CThreadCallStop(const std::atomic<bool>* pStop) : m_pOuter(t_pCallStop)
{
    t_pCallStop = pStop;
}

CThreadCallStop::~CThreadCallStop()
{
    t_pCallStop = m_pOuter;
}

const std::atomic<bool>* CThreadCallStop::Current()
{
    return t_pCallStop;
}

CWebMethod::CWebMethod(const char* pszMethod, int nParams) : m_pszMethod(pszMethod), m_nParams(nParams)
{
    InitCurlOnce();
}

CWebMethod::~CWebMethod() = default;

QByteArray XmlEscape(const QByteArray& text)
{
    QByteArray out;
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void CWebMethod::BuildBody()
{
    QByteArray params;
    for (int i = 0; i < m_nParams; i++)
        params += GetParam(i);
    // Escaped because it lands inside a double-quoted attribute. The parameters are inserted as
    // they come, so each GetParam must return finished XML with its own text already escaped.
    const QByteArray ns = XmlEscape(Cp1251Encode(m_pSession ? m_pSession->strNamespace : QString()));
    m_strBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                "<soap:Body>\n";
    m_strBody += "<" + QByteArray(m_pszMethod) + " xmlns=\"" + ns + "\">\n";
    m_strBody += params + "</" + QByteArray(m_pszMethod) + ">\n";
    m_strBody += "</soap:Body>\n</soap:Envelope>\n";
}

bool CWebMethod::Call(const CWebSession& session, const QString& server, const QString& path, QString& error)
{
    // Set before BuildBody, because signing subclasses fetch the key through GetSession in their
    // GetParam. The pointer is not cleared afterwards, so GetSession is valid only as long as the
    // caller's session object lives.
    m_pSession = &session;
    m_reply.clear();
    m_headers.clear();
    m_nReceived = 0;
    m_nContentLength = 0;
    m_bTooLarge = false;
    m_pThreadStop = CThreadCallStop::Current();
    m_pGate = CThreadRequestGate::Current();
    m_nBodySent = 0;
    m_pending.reset();
    if (m_bSigned && session.signKey.size() != 16)
    {
        LogMessage("%s: the signing key is not configured\n", m_pszMethod);
        error = QStringLiteral("Ключ подписи запросов не задан в настройках.");
        return false;
    }
    BuildBody();

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
    {
        LogMessage("Cannot open request for %s\n", qUtf8Printable(path));
        error = QStringLiteral("Сервер не ответил на запрос.");
        return false;
    }
    CURL* h = curl.get();

    const QByteArray ns = Cp1251Encode(session.strNamespace);
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: text/xml; charset=utf-8");
    list = curl_slist_append(list, QByteArray("SOAPAction: \"" + ns + m_pszMethod + "\"").constData());
    // An empty Expect header stops libcurl from announcing a larger body with "100-continue" and
    // waiting for the server's consent.
    list = curl_slist_append(list, "Expect:");
    QByteArray cookie = m_strCookie.trimmed();
    if (!cookie.isEmpty())
        list = curl_slist_append(list, cookie.constData());
    // libcurl does not copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    // A server named with its scheme keeps it (https: libcurl checks the certificate); a bare
    // "host[:port]" is plain HTTP.
    const QByteArray host = server.toUtf8();
    const QByteArray lower = host.toLower();
    const bool bScheme = lower.startsWith("http://") || lower.startsWith("https://");
    const QByteArray url = (bScheme ? host : "http://" + host) + path.toUtf8();
    const QByteArray agent = session.strAgent.toUtf8();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &CWebMethodCurl::OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &CWebMethodCurl::OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
    // With the size given, libcurl sends a Content-Length and pulls exactly that many bytes
    // through OnRead.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_strBody.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with calls on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, session.nConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, session.nTransferTimeoutMs);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CWebMethodCurl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CWebMethodCurl::OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CWebMethodCurl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // Progress reports are off by default; without this OnProgress would never run and the stop
    // flags would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CCurlProxy proxy;
    proxy.Apply(h, session);

    CURLcode rc = curl_easy_perform(h);
    // A whole reply (even an error status or one too long to keep) means the service has
    // answered the request.
    if (m_pGate && (rc == CURLE_OK || m_bTooLarge))
        m_pGate->Answered();
    // Looked at before rc, since a parked cancel also shows up there as a mere write error. The
    // copy lets the member be cleared before the throw. The size limit below comes ahead of rc for
    // the same reason.
    if (m_pending)
    {
        CWebMethodException e = *m_pending;
        m_pending.reset();
        throw e;
    }
    if (m_bTooLarge)
    {
        m_reply.clear();
        LogMessage("%s: the reply exceeds %llu bytes\n", m_pszMethod, (unsigned long long)m_nMaxReplyBytes);
        error = QStringLiteral("Ответ сервера слишком велик.");
        return false;
    }
    if (rc != CURLE_OK)
    {
        // The buffer was zeroed, so an empty first byte means libcurl left no detail and its
        // general text for the code is used.
        QString text = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc)).left(512);
        LogMessage("%s throws InternetException: (%lu) %s\n", m_pszMethod, (unsigned long)rc, qUtf8Printable(text));
        error = text;
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
    {
        LogMessage("%s returns %lu\n", m_pszMethod, (unsigned long)status);
        error = QStringLiteral("Сервер ответил ошибкой HTTP %1").arg(status);
        return m_bResult;
    }
    // Taken before the reading, so the session cookie is kept even when ReadResponse throws.
    CWebMethodCurl::TakeHeaders(this);
    ReadResponse(m_reply);
    return m_bResult;
}

void CWebMethod::ReadResponse(const QByteArray& reply)
{
    // The tag must match exactly, without attributes or a prefix. If either tag is missing,
    // OnResult is not called and m_bResult keeps its value.
    const QByteArray start = "<" + QByteArray(m_pszMethod) + "Result>";
    const QByteArray end = "</" + QByteArray(m_pszMethod) + "Result>";
    int pos = int(reply.indexOf(start));
    if (pos < 0)
    {
        LogMessage("Function %s returns no result\n", m_pszMethod);
        return;
    }
    pos += int(start.size());
    int stop = int(reply.indexOf(end, pos));
    if (stop < 0)
    {
        LogMessage("Cannot find the end of result for %s: %s\n", m_pszMethod, reply.left(10000).constData());
        return;
    }
    OnResult(reply.mid(pos, stop - pos));
}

void InitWebLibrary()
{
    InitCurlOnce();
}
