/*
 * Brings a fake up in one of two ways and hides the difference from the test. Start asks the
 * spawner over a Unix socket, or runs python3 as a child when extra arguments are set or the
 * spawner gives nothing; either way one JSON line comes back, from which ReadPorts takes the ports
 * and the path. Control then posts JSON to the HTTP port, so it needs a Start that succeeded. Stop
 * ends whichever kind is running, and serves the destructor and a failed Start as well.
 */
#include "FakeGisProcess.h"
#include "FakeGisArgs.h"
#include "FakeStart.h"
#include "TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives curl back the full byte count; any other number would make it abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One list per thread, so arguments set in one thread do not reach fakes started in another.
thread_local QStringList t_extraArgs;

}  // namespace

// Keeps the outer list before replacing it, so scopes can be nested; the inner list replaces the
// outer one and is not added to it.
CScopedFakeGisArgs::CScopedFakeGisArgs(const QStringList& args) : m_previous(t_extraArgs)
{
    t_extraArgs = args;
}

CScopedFakeGisArgs::~CScopedFakeGisArgs()
{
    t_extraArgs = m_previous;
}

QStringList CScopedFakeGisArgs::Current()
{
    return t_extraArgs;
}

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
    // Stop clears away whatever a half-finished start has left, so after a failure no connection
    // or child remains.
    auto fail = [&](const QString& why) {
        if (pError)
            *pError = why;
        Stop();
        return false;
    };
    nlohmann::json request = nlohmann::json::object();
    // Left out when empty, so that the fake uses its default; the key is bytes and travels as hex
    // text.
    if (!m_options.signKey.isEmpty())
        request["sign_key"] = m_options.signKey.toHex().toStdString();
    if (!m_options.strNamespace.isEmpty())
        request["namespace"] = m_options.strNamespace.toStdString();
    request["proxy_user"] = m_options.strProxyUser.toStdString();
    request["proxy_password"] = m_options.strProxyPassword.toStdString();
    QByteArray line;
    const QStringList extraArgs = CScopedFakeGisArgs::Current();
    // The spawner request has no place for extra arguments, so with any set the spawner is not
    // asked. Once the spawner has given a line there is no second try: a line that cannot be
    // parsed fails the start.
    if (extraArgs.isEmpty() && StartFromSpawner(request, line))
        return ReadPorts(line, pError) || fail(pError ? *pError : QString());

    // -B: no byte-code caches written beside the fake's sources.
    QStringList args{QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/run_fake_gis.py")};
    if (!m_options.signKey.isEmpty())
        args << QStringLiteral("--sign-key") << QString::fromLatin1(m_options.signKey.toHex());
    if (!m_options.strNamespace.isEmpty())
        args << QStringLiteral("--namespace") << m_options.strNamespace;
    args << QStringLiteral("--proxy-user") << m_options.strProxyUser << QStringLiteral("--proxy-password")
         << m_options.strProxyPassword << extraArgs;
    if (!SpawnChild(args, line, pError))
        return fail(pError ? *pError : QString());
    return ReadPorts(line, pError) || fail(pError ? *pError : QString());
}

bool FakeGisProcess::SpawnChild(const QStringList& args, QByteArray& portLine, QString* pError)
{
    // Only reports; the child and its input pipe are left to Stop, which Start calls on failure.
    auto fail = [&](const QString& why) {
        if (pError)
            *pError = why;
        return false;
    };
    int in[2], out[2];
    // in carries our side to the child's standard input, out brings its output back. Without
    // O_CLOEXEC another child started meanwhile would inherit in[1], and the fake would not see
    // its input end when we close ours.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return fail(QStringLiteral("pipe: ") + QString::fromLocal8Bit(strerror(errno)));
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        ::close(in[0]);
        ::close(in[1]);
        return fail(QStringLiteral("pipe: ") + QString::fromLocal8Bit(strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps just these two ends
    // of the pipes.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const ExecArgs argv(QByteArrayLiteral("python3"), args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.Argv(), environ);
    // The child's ends are closed here next. With out[1] still open in this process, a fake that
    // died early would give no end of file, and the wait for its line would run to its last-resort
    // limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0)
    {
        ::close(in[1]);
        ::close(out[0]);
        // posix_spawnp returns the error number itself and need not set errno, hence strerror(rc).
        return fail(QStringLiteral("python3 did not start: ") + QString::fromLocal8Bit(strerror(rc)));
    }
    // Set before the wait, so that Stop can end and reap a fake that never prints its line.
    m_childPid = pid;
    m_nChildInFd = in[1];
    const bool bOk = WaitForFakeLine(out[0], portLine);
    // The fake prints nothing else on its output; it may go.
    ::close(out[0]);
    return bOk || fail(QStringLiteral("the fake printed no ports"));
}

bool FakeGisProcess::StartFromSpawner(const nlohmann::json& request, QByteArray& portLine)
{
#ifdef ORVO_FAKE_SPAWNER_SOCKET
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sizeof counts the closing zero, so the path and its terminator are sure to fit.
    static_assert(sizeof(ORVO_FAKE_SPAWNER_SOCKET) <= sizeof(addr.sun_path));
    memcpy(addr.sun_path, ORVO_FAKE_SPAWNER_SOCKET, sizeof(ORVO_FAKE_SPAWNER_SOCKET));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        ::close(fd);  // no spawner: this run was not started by ctest
        return false;
    }
    // The request, with this process's standard error for the fake's own error output.
    std::string body = request.dump() + "\n";
    iovec iov{body.data(), body.size()};
    // Aligned because the buffer is read as a cmsghdr. CMSG_SPACE includes the padding after the
    // data and sizes the buffer, while cmsg_len below takes CMSG_LEN, which leaves that padding
    // out.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    const int errFd = STDERR_FILENO;
    // Passing a descriptor gives the receiver a duplicate; standard error stays open here.
    memcpy(CMSG_DATA(cmsg), &errFd, sizeof(int));
    // MSG_NOSIGNAL turns a broken connection into an error return; otherwise SIGPIPE could end the
    // whole test program. A request sent only in part counts as failed too.
    const bool bOk = ::sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(body.size()) && WaitForFakeLine(fd, portLine);
    if (!bOk)
    {
        ::close(fd);
        // WaitForFakeLine appends to what it is given, so half a line left here would end up in
        // front of the child's port line.
        portLine.clear();
        // Marks the test as failed even though Start goes on and may still succeed with a child.
        ADD_FAILURE() << "the fake spawner at " ORVO_FAKE_SPAWNER_SOCKET " gave no fake; starting one directly";
        return false;
    }
    // Kept open for the fake's whole life, as ending it is what stops the fake.
    m_nSpawnedFd = fd;
    return true;
#else
    (void)request;
    (void)portLine;
    return false;
#endif
}

bool FakeGisProcess::ReadPorts(const QByteArray& portLine, QString* pError)
{
    try
    {
        // One read can bring bytes past the line end, so only the text before it is parsed. A
        // missing key throws from at() and is reported just like malformed JSON.
        auto ports = nlohmann::json::parse(portLine.left(portLine.indexOf('\n')).toStdString());
        m_nHttpPort = ports.at("http_port").get<int>();
        m_nUdpPort = ports.at("udp_port").get<int>();
        m_nProxyPort = ports.at("proxy_port").get<int>();
        m_strPath = QString::fromStdString(ports.at("path").get<std::string>());
    }
    catch (const std::exception& e)
    {
        if (pError)
            *pError = QStringLiteral("bad port line: ") + QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Can be called again or without a start: both handles go back to -1 once they are dealt with.
void FakeGisProcess::Stop()
{
    if (m_nSpawnedFd >= 0)
    {
        // The fake stops when our side ends, then closes its own: wait for that.
        ::shutdown(m_nSpawnedFd, SHUT_WR);
        char buf[256];
        pollfd p{m_nSpawnedFd, POLLIN, 0};
        // Discards whatever still arrives until read returns 0 at the fake's close. The 5 s limit
        // applies to each wait, not to the loop as a whole.
        while (::poll(&p, 1, 5000) == 1 && ::read(m_nSpawnedFd, buf, sizeof(buf)) > 0)
        {
        }
        ::close(m_nSpawnedFd);
        m_nSpawnedFd = -1;
    }
    if (m_childPid <= 0)
        return;
    // The fake ends when its standard input closes; a fake that does not is killed.
    ::close(m_nChildInFd);
    m_nChildInFd = -1;
    bool bEnded = false;
    for (int i = 0; i < 500 && !bEnded; ++i)  // 5 s
    {
        // With WNOHANG waitpid gives 0 while the child still runs and its pid once it has ended,
        // which also reaps it. After SIGKILL below, the wait can block, since that signal cannot
        // be ignored.
        bEnded = ::waitpid(m_childPid, nullptr, WNOHANG) == m_childPid;
        if (!bEnded)
            ::usleep(10000);
    }
    if (!bEnded)
    {
        ::kill(m_childPid, SIGKILL);
        ::waitpid(m_childPid, nullptr, 0);
    }
    m_childPid = -1;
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
    // curl does not copy the body, so the string has to outlive curl_easy_perform. This option
    // also makes the request a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // curl_easy_setopt takes variable arguments and reads a long here, so the cast is needed.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested after the list and the handle are freed, so the throw leaks neither.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("fake control unreachable: ") + curl_easy_strerror(rc));
    auto answer = nlohmann::json::parse(reply);
    // An answer without "ok" counts as a refusal.
    if (!answer.value("ok", false))
        throw std::runtime_error("fake refused " + body + ": " + answer.value("error", std::string()));
    return answer["result"];
}

// params is a copy, so the caller's object stays as it was; "op" and "kind" in it are overwritten.
// A refusal throws from Control.
void FakeGisProcess::Fault(const std::string& kind, nlohmann::json params)
{
    params["op"] = "fault";
    params["kind"] = kind;
    Control(params);
}
