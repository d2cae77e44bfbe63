// Trosel, the updater. Orvo starts it with the folder of the downloaded files, its own folder
// and the files to copy, and then ends. Trosel waits for that process to end, however long it
// takes (Orvo has given up its single-instance lock, so starting early would make two), replaces
// each file (written aside in the program folder, synced and renamed over the old one, then the
// folder synced, so that a running or half-copied program is never overwritten in place), and
// starts Orvo again in its folder. What an earlier run killed midway left aside is removed
// first. When a copy fails, the program as it now is starts again all the same, and the reason
// goes into "Trosel.err" in the program folder, which the next Orvo writes to its log.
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
#include <dirent.h>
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
constexpr char c_szAsidePrefix[] = ".trosel-";
constexpr char c_szReportName[] = "Trosel.err";  // read and removed by the next Orvo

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

// The start time of a process (clock ticks after boot), 0 when it does not exist.
unsigned long long ProcessStartTime(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n;
    do
        n = read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // After the command name in parentheses (which may hold anything): state is field 3,
    // the start time field 22.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    int field = 2;
    for (p++; *p && field < 22; p++)
        if (*p == ' ')
            field++;
    if (field < 22)
        return 0;
    return std::strtoull(p, nullptr, 10);
}

bool IsZombie(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return false;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    return p && p[1] == ' ' && p[2] == 'Z';
}

// Waits without a limit: the ending program may take long to save and stop, and a second
// program on the same data folder is worse than a late start. A process of that number
// started after this one (the number used again) is not the one waited for.
void WaitForProcess(long pid)
{
    if (pid <= 0)
        return;
    const unsigned long long started = ProcessStartTime(pid);
    for (;;)
    {
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return;
        if (IsZombie(pid))
            return;
        const unsigned long long now = ProcessStartTime(pid);
        if (started != 0 && now != 0 && now != started)
            return;
        Pause(100);
    }
}

// Test seam: with TROSEL_STOP_AT naming a step, the updater stops itself there (SIGSTOP), so
// that a test can kill it at that very point.
void Step(const char* name)
{
    const char* at = std::getenv("TROSEL_STOP_AT");
    if (at && std::strcmp(at, name) == 0)
        raise(SIGSTOP);
}

void SyncDir(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Removes what an earlier run killed midway left aside in the program folder.
void RemoveLeftovers(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    bool bRemoved = false;
    while (const dirent* e = readdir(d))
    {
        if (std::strncmp(e->d_name, c_szAsidePrefix, sizeof c_szAsidePrefix - 1) != 0)
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0)
            bRemoved = true;
    }
    closedir(d);
    if (bRemoved)
        SyncDir(dir);
}

// Appends one line to the report the next Orvo logs.
void Report(const std::string& dir, const std::string& text)
{
    if (dir.empty())
        return;
    const std::string path = dir + "/" + c_szReportName;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = text + "\n";
    (void)!write(fd, line.data(), line.size());
    fsync(fd);
    close(fd);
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

enum class CopyResult
{
    done,
    noSource,  // the downloaded file cannot be read: no use trying again
    failed,    // the target side failed; worth another attempt
};

// Copies source to a new file beside target, syncs it, renames it over target and syncs the
// folder. err: the failure's errno.
CopyResult CopyAside(const std::string& source, const std::string& target, bool bProgram, int& err)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        err = errno;
        return CopyResult::noSource;
    }
    struct stat st{};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
    {
        err = errno ? errno : EINVAL;
        close(in);
        return CopyResult::noSource;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = target.substr(0, slash);
    std::string aside = target.substr(0, slash + 1) + c_szAsidePrefix + "XXXXXX";
    std::vector<char> name(aside.begin(), aside.end());
    name.push_back('\0');
    const int out = mkstemp(name.data());
    if (out < 0)
    {
        err = errno;
        close(in);
        return CopyResult::failed;
    }
    aside = name.data();
    CopyResult result = CopyResult::done;
    bool bFirst = true;
    char buf[65536];
    for (;;)
    {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            err = errno;
            result = CopyResult::noSource;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buf, n))
        {
            err = errno;
            result = CopyResult::failed;
            break;
        }
        if (bFirst)
            Step("partial");
        bFirst = false;
    }
    close(in);
    // Programs get their run bits; other files keep the downloaded file's mode.
    mode_t mode = st.st_mode & 0777;
    if (bProgram || (mode & 0111))
        mode |= 0755;
    if (result == CopyResult::done && (fchmod(out, mode) != 0 || fsync(out) != 0))
    {
        err = errno;
        result = CopyResult::failed;
    }
    if (close(out) != 0 && result == CopyResult::done)
    {
        err = errno;
        result = CopyResult::failed;
    }
    if (result == CopyResult::done)
    {
        Step("synced");
        if (rename(aside.c_str(), target.c_str()) != 0)
        {
            err = errno;
            result = CopyResult::failed;
        }
    }
    if (result != CopyResult::done)
    {
        unlink(aside.c_str());
        return result;
    }
    Step("renamed");
    SyncDir(dir);
    return result;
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
    if (!o.strProgramDir.empty())
        RemoveLeftovers(o.strProgramDir);
    Step("cleaned");
    WaitForProcess(o.nWaitPid);
    Step("waited");

    const std::string programName = o.bOtherProgram ? "Ulmoupdate" : "Orvo";
    int nResult = 0;
    for (const std::string& file : o.files)
    {
        const std::string source = o.strDownloadDir + "/" + file;
        const std::string target = o.strProgramDir + "/" + file;
        if (source.size() >= PATH_MAX || target.size() >= PATH_MAX)
        {
            Report(o.strProgramDir, "the path of " + file + " is too long");
            nResult = -1;
            break;
        }
        const bool bProgram = file == "Orvo" || file == "Ulmoupdate" || file == "Trosel";
        int attempt = 1;
        int err = 0;
        CopyResult r;
        while ((r = CopyAside(source, target, bProgram, err)) == CopyResult::failed && attempt++ < c_nCopyAttempts)
            Pause(1000);
        if (r != CopyResult::done)
        {
            Report(o.strProgramDir, std::string(r == CopyResult::noSource ? "cannot read " : "cannot replace ") +
                                        (r == CopyResult::noSource ? source : target) + ": " + std::strerror(err) +
                                        "; the program was not updated");
            nResult = -1;
            break;
        }
    }
    Step("copied");
    if (o.bCopyOnly)
        return nResult;

    // Also after a failure: the program as it now is (the old one, or the new one where its
    // copy went through) runs again instead of none at all.
    const std::string path = o.strProgramDir + "/" + programName;
    bool bStarted = false;
    for (int attempt = 1; attempt <= c_nStartAttempts && !bStarted; attempt++)
    {
        bStarted = StartProgram(path, o.strProgramDir, o.strRestartArg);
        if (!bStarted && attempt < c_nStartAttempts)
            Pause(500);
    }
    if (!bStarted)
        Report(o.strProgramDir, "cannot start " + path);
    return nResult;
}
