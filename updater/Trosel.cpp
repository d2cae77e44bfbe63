// Trosel, the updater. Orvo starts it with the folder of the downloaded files, its own folder
// and the files to copy, and then ends. Trosel waits for that process to end, replaces each
// file (written aside in the program folder and renamed over the old one, so that a running or
// half-copied program is never overwritten in place), and starts Orvo again in its folder.
//
// Command line, one item per argument:
//   /rd DIR    folder of the downloaded files
//   /ld DIR    program folder: target of the copies, folder and working directory of Orvo
//   /db TEXT   passed on as the restarted program's first argument (the area title)
//   /pid N     the process to wait for before copying
//   /f NAME    a plain file name to copy; at most 10
//   /a         copy only, start nothing
//   /u         start "Ulmoupdate" instead of "Orvo"
// Exit code: -1 for a command line outside this grammar or a file that could not be copied;
// 0 otherwise, also when the program could not be started.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int c_nMaxFiles = 10;
constexpr int c_nCopyAttempts = 11;   // the first and ten retries, 1 s apart
constexpr int c_nStartAttempts = 10;  // 500 ms apart
constexpr int c_nWaitLimitMs = 60000; // for the ending program

struct Options
{
    std::string strDownloadDir;
    std::string strProgramDir;
    std::string strRestartArg;
    std::vector<std::string> files;
    long nWaitPid = 0;
    bool bCopyOnly = false;
    bool bOtherProgram = false;
};

void Pause(int ms)
{
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

bool IsPlainName(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.size() < NAME_MAX;
}

bool ParseCommandLine(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++)
    {
        const std::string sw = argv[i];
        if (sw == "/a")
        {
            o.bCopyOnly = true;
            continue;
        }
        if (sw == "/u")
        {
            o.bOtherProgram = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (value.size() >= PATH_MAX)
            return false;
        if (sw == "/rd")
            o.strDownloadDir = value;
        else if (sw == "/ld")
            o.strProgramDir = value;
        else if (sw == "/db")
            o.strRestartArg = value;
        else if (sw == "/f")
        {
            if (!IsPlainName(value) || int(o.files.size()) >= c_nMaxFiles)
                return false;
            o.files.push_back(value);
        }
        else if (sw == "/pid")
        {
            char* end = nullptr;
            errno = 0;
            o.nWaitPid = std::strtol(value.c_str(), &end, 10);
            if (errno || !end || *end || o.nWaitPid < 0)
                return false;
        }
        else
            return false;
    }
    // Copies need both folders; a restart needs the program folder.
    if (!o.files.empty() && (o.strDownloadDir.empty() || o.strProgramDir.empty()))
        return false;
    if (!o.bCopyOnly && o.strProgramDir.empty())
        return false;
    return true;
}

void WaitForProcess(long pid)
{
    if (pid <= 0)
        return;
    for (int waited = 0; waited < c_nWaitLimitMs; waited += 100)
    {
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return;
        Pause(100);
    }
}

bool WriteAll(int fd, const char* p, ssize_t n)
{
    while (n > 0)
    {
        const ssize_t w = write(fd, p, size_t(n));
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

// Copies source to a new file beside target and renames it over target.
bool CopyAside(const std::string& source, const std::string& target, bool bProgram)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st{};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(in);
        return false;
    }
    const size_t slash = target.rfind('/');
    std::string aside = target.substr(0, slash + 1) + ".trosel-XXXXXX";
    std::vector<char> name(aside.begin(), aside.end());
    name.push_back('\0');
    const int out = mkstemp(name.data());
    if (out < 0)
    {
        close(in);
        return false;
    }
    aside = name.data();
    bool ok = true;
    char buf[65536];
    for (;;)
    {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buf, n))
        {
            ok = false;
            break;
        }
    }
    close(in);
    // Programs get their run bits; other files keep the downloaded file's mode.
    mode_t mode = st.st_mode & 0777;
    if (bProgram || (mode & 0111))
        mode |= 0755;
    ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(aside.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(aside.c_str());
    return ok;
}

// Starts the program detached from this process, in its folder. True once exec succeeded.
bool StartProgram(const std::string& path, const std::string& dir, const std::string& arg)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0)
    {
        close(fds[0]);
        // A grandchild, so that the program does not stay this process's child.
        const pid_t grand = fork();
        if (grand != 0)
            _exit(grand < 0 ? 1 : 0);
        setsid();
        int err = 0;
        if (chdir(dir.c_str()) == 0)
        {
            const char* argv[] = {path.c_str(), arg.c_str(), "/NewVer", nullptr};
            execv(path.c_str(), const_cast<char* const*>(argv));
        }
        err = errno;
        (void)!write(fds[1], &err, sizeof err);
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    int err = 0;
    ssize_t n;
    do
        n = read(fds[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    close(fds[0]);
    // Nothing came back through the pipe: exec closed it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options o;
    if (!ParseCommandLine(argc, argv, o))
        return -1;
    WaitForProcess(o.nWaitPid);

    const std::string programName = o.bOtherProgram ? "Ulmoupdate" : "Orvo";
    for (const std::string& file : o.files)
    {
        const std::string source = o.strDownloadDir + "/" + file;
        const std::string target = o.strProgramDir + "/" + file;
        if (source.size() >= PATH_MAX || target.size() >= PATH_MAX)
            return -1;
        const bool bProgram = file == "Orvo" || file == "Ulmoupdate" || file == "Trosel";
        int attempt = 1;
        while (!CopyAside(source, target, bProgram))
        {
            if (attempt++ >= c_nCopyAttempts)
                return -1;
            Pause(1000);
        }
    }
    if (o.bCopyOnly)
        return 0;

    const std::string path = o.strProgramDir + "/" + programName;
    for (int attempt = 1; attempt <= c_nStartAttempts; attempt++)
    {
        if (StartProgram(path, o.strProgramDir, o.strRestartArg))
            break;
        if (attempt < c_nStartAttempts)
            Pause(500);
    }
    return 0;
}
