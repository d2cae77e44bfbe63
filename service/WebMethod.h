#pragma once
// The SOAP 1.1 web-method client over libcurl: one object per call builds the envelope from its
// parameters, posts it, keeps the session cookie and hands the text of the result element to
// its subclass.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class IProgress;
class CRequestGate;

// What a caller's connection is made of: configuration only, shared by the calls that use it.
// The values come from the settings; nothing here is a built-in constant of the service.
struct CWebSession
{
    QString strAgent = QStringLiteral("Orvo");
    bool bUseProxy = false;
    QString strProxyAddress;
    int nProxyPort = 80;
    QString strProxyUser;      // Basic authentication when both user and password are set
    QString strProxyPassword;  // never logged
    QString strNamespace;      // SOAP namespace of the service, ending in "/"
    QByteArray signKey;        // the 16-byte signing constant shared with the service
    long nConnectTimeoutMs = 10000;
    long nTransferTimeoutMs = 120000;  // whole call, connection included
};

// libcurl's global set-up, once per process, before the first handle.
void InitCurlOnce();

// The session's proxy on a libcurl handle; keeps the texts libcurl refers to until the
// transfer ends. Basic credentials go only to libcurl's proxy options, never to a log.
class CCurlProxy
{
public:
    void Apply(void* hCurl, const CWebSession& session);

private:
    QByteArray m_proxy, m_user, m_password;
};

class CWebMethodException : public std::exception
{
public:
    enum { codeNoResult = 0, codeCanceled = 0, codeProgressCanceled = 1 };

    CWebMethodException(const QString& message, int code) : m_nCode(code), m_strMessage(message),
        m_strWhat(message.toStdString()) {}
    const char* what() const noexcept override { return m_strWhat.c_str(); }

    int m_nCode;
    QString m_strMessage;

private:
    std::string m_strWhat;
};

class CWebMethod
{
public:
    CWebMethod(const char* pszMethod, int nParams);
    virtual ~CWebMethod();
    CWebMethod(const CWebMethod&) = delete;
    CWebMethod& operator=(const CWebMethod&) = delete;

    // Posts the envelope to http://server/path (server is "host" or "host:port", or a URL
    // starting with "http://" or "https://"). Returns the
    // result member; a transport failure or a status other than 200 gives false with the
    // error text filled. CWebMethodException from the reading (no result, cancel) passes out.
    virtual bool Call(const CWebSession& session, const QString& server, const QString& path, QString& error);
    void BuildBody();

    // The text of parameter index: one XML element followed by "\n".
    virtual QByteArray GetParam(int index) = 0;
    // The text between the result tags.
    virtual void OnResult(const QByteArray& text) = 0;
    // The whole reply body (read to its end before anything is searched).
    virtual void ReadResponse(const QByteArray& reply);

    const char* GetMethodName() const { return m_pszMethod; }
    const CWebSession* GetSession() const { return m_pSession; }

    bool m_bResult = false;
    // A request header text ("Cookie: ...\n"); a reply's Set-Cookie replaces it.
    QByteArray m_strCookie;
    QByteArray m_strBody;
    const char* m_pszMethod;
    int m_nParams;
    // Set from another thread to end the reading with CWebMethodException("Canceled", 0).
    std::atomic<bool> m_bCancel{false};
    int m_nContentLength = 0;
    // Progress and cancel of long replies; the sink is used while it reports itself open.
    IProgress* m_pProgress = nullptr;
    // The caller's stop flag: a set flag aborts the transfer at once (a failed call).
    const std::atomic<bool>* m_pStop = nullptr;
    // The most reply bytes (body and headers each) this call accepts; a longer reply fails the
    // call while it is read, so that an endless body cannot exhaust the memory.
    uint64_t m_nMaxReplyBytes = c_nDefaultMaxReply;
    static constexpr uint64_t c_nDefaultMaxReply = 64ull << 20;
    static constexpr uint64_t c_nMaxHeaderBytes = 1ull << 20;

protected:
    // Set by the methods that sign what they send: they refuse to run without the constant.
    bool m_bSigned = false;

private:
    friend struct CWebMethodCurl;

    const CWebSession* m_pSession = nullptr;
    QByteArray m_reply;
    QByteArray m_headers;
    uint64_t m_nReceived = 0;
    bool m_bTooLarge = false;
    const std::atomic<bool>* m_pThreadStop = nullptr;  // CThreadCallStop's flag during a call
    CRequestGate* m_pGate = nullptr;                    // CThreadRequestGate's during a call
    qsizetype m_nBodySent = 0;                          // bytes of m_strBody handed to libcurl
    std::optional<CWebMethodException> m_pending;
};

// While it lives, every call made on this thread also aborts when *pStop is set: a worker hands
// its stop flag to calls made for it by code that does not take one.
class CThreadCallStop
{
public:
    explicit CThreadCallStop(const std::atomic<bool>* pStop);
    ~CThreadCallStop();
    CThreadCallStop(const CThreadCallStop&) = delete;
    CThreadCallStop& operator=(const CThreadCallStop&) = delete;
    static const std::atomic<bool>* Current();

private:
    const std::atomic<bool>* m_pOuter;
};

// What a caller learns of the requests made for it that change what the service keeps. A
// request is out once its last bytes are handed to the connection (the service may act on it
// from then on) and answered once its reply has come whole. Until a request is out the caller
// may withdraw: no request then goes out whole. Any thread.
class CRequestGate
{
public:
    // The transfer, before it hands over a request's last bytes: false when the caller has
    // withdrawn (the transfer is then abandoned).
    bool Send();
    // The transfer, when a reply has come whole.
    void Answered();
    // The caller: true when no request went out and none will; false once one is out.
    bool Withdraw();
    // A request went out.
    bool IsOut() const;
    // The last request that went out got no whole reply: the service may or may not have
    // acted on it.
    bool IsUnanswered() const;

private:
    enum { stateIdle, stateSent, stateAnswered, stateWithdrawn };
    std::atomic<int> m_nState{stateIdle};
};

// While it lives, every web-method call made on this thread reports to *pGate.
class CThreadRequestGate
{
public:
    explicit CThreadRequestGate(CRequestGate* pGate);
    ~CThreadRequestGate();
    CThreadRequestGate(const CThreadRequestGate&) = delete;
    CThreadRequestGate& operator=(const CThreadRequestGate&) = delete;
    static CRequestGate* Current();

private:
    CRequestGate* m_pOuter;
};

// Escapes a text for an XML attribute or element.
QByteArray XmlEscape(const QByteArray& text);

// The HTTP library's process-wide set-up; safe to call more than once. The program calls it at
// start, before any thread exists; every request also makes sure of it.
void InitWebLibrary();
