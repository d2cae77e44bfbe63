/*
 * Formats printf-style entries and appends them to a log file that is emptied once it has grown
 * past kLogLimit. LogMessage and LogDebug both pass through WriteLine, which turns the text into a
 * single line and hands prefix and text to AppendToLog. Message boxes and questions go to
 * installed callbacks, kept with the title under a mutex of their own.
 */
#include "Log.h"

#include "Cp1251.h"
#include "FdIo.h"
#include "Time32.h"

#include <QFile>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<uint32_t> g_nDebugLevel{0};
QString g_strLogFile = QStringLiteral("Orvo.log");

namespace {

constexpr off_t kLogLimit = 30000;
constexpr int kMaxTextChars = 511;

// Recursive because WriteLine holds it while AppendToLog locks it again; a plain mutex would
// deadlock there.
std::recursive_mutex& LogMutex()
{
    static std::recursive_mutex m;
    return m;
}

// Guards the three callbacks and the title below. It is not recursive, so it must not be held
// while a callback runs.
std::mutex g_hookMutex;
MessageBoxHook g_hook;
MessageBoxHook g_window;
QuestionWindow g_question;
QString g_appTitle = QStringLiteral("Orvo");

// Text mode: every "\n" goes to the file as CR LF.
QByteArray ToFileBytes(const QString& text)
{
    QByteArray bytes = Cp1251Encode(text);
    QByteArray out;
    out.reserve(bytes.size() + 16);
    for (char c : bytes)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The log has nowhere to report its own failed write: the line is lost, the program goes on.
void WriteAll(int fd, const QByteArray& bytes)
{
    (void)WriteFully(fd, bytes.constData(), size_t(bytes.size()));
}

QString FormatText(const char* format, va_list args)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // good for a second one.
    va_copy(copy, args);
    char small[1024];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    QString text;
    if (n < 0)
        return text;
    // n leaves out the terminating zero: 1023 bytes still fit, 1024 need the larger buffer.
    if (size_t(n) < sizeof small)
    {
        text = QString::fromUtf8(small, n);
    }
    else
    {
        QByteArray big(n + 1, Qt::Uninitialized);
        vsnprintf(big.data(), size_t(n) + 1, format, args);
        text = QString::fromUtf8(big.constData(), n);
    }
    // The limit counts UTF-16 units after decoding, not bytes: 511 Cyrillic letters take 1022
    // bytes of UTF-8 and pass uncut.
    if (text.size() > kMaxTextChars)
        text.truncate(kMaxTextChars);
    return text;
}

// Texts from outside (a page's error, a server's reply) may hold line breaks and other control
// characters that would forge entries of their own: inside an entry they are written escaped.
QString EscapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
    {
        const char16_t u = c.unicode();
        // The line and paragraph separators U+2028 and U+2029 are not in the control category, so
        // they are tested by value.
        if (c.category() != QChar::Other_Control && u != 0x2028 && u != 0x2029)
            out += c;
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else
            out += u < 0x100 ? QString::asprintf("\\x%02X", unsigned(u)) : QString::asprintf("\\u%04X", unsigned(u));
    }
    return out;
}

void WriteLine(const char* prefixPattern, const char* format, va_list args)
{
    // Logging must not throw into its caller, so a failure here, such as lack of memory, costs
    // only the entry.
    try
    {
        QString text = FormatText(format, args);
        // An entry is one line: its own line end goes, what is left is escaped, and one line end
        // closes it (an entry that did not end its line would run into the next).
        qsizetype n = text.size();
        while (n > 0 && (text[n - 1] == QLatin1Char('\n') || text[n - 1] == QLatin1Char('\r')))
            --n;
        text.truncate(n);
        text = EscapeControls(text);
        // Escaping lengthens the text, one character becoming up to six, so the limit is applied
        // again. The line end is added afterwards and cannot be cut off.
        if (text.size() > kMaxTextChars)
            text.truncate(kMaxTextChars);
        text += QLatin1Char('\n');
        QString prefix = CTime32::GetCurrentTime().Format(prefixPattern);
        // Held over both calls so that no other thread's entry gets between the prefix and its
        // text.
        std::lock_guard<std::recursive_mutex> lock(LogMutex());
        AppendToLog(prefix);
        AppendToLog(text);
    }
    catch (...)
    {
    }
}

}  // namespace

void AppendToLog(const QString& text, const QString& path)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(LogMutex());
        const QString target = path.isEmpty() ? g_strLogFile : path;
        const QByteArray native = QFile::encodeName(target);
        // Opened without O_APPEND: the write position is set below, once the file lock is held.
        // Closing the descriptor also gives up that lock.
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        // Another process (a second instance) may write the same file.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
        struct stat st;
        // The size is tested before writing, so a file of exactly 30000 bytes still grows by this
        // text and is emptied at the next call.
        if (::fstat(fd, &st) == 0 && st.st_size > kLogLimit)
        {
            if (::ftruncate(fd, 0) == 0)
            {
                ::lseek(fd, 0, SEEK_SET);
                WriteAll(fd, ToFileBytes(CTime32::GetCurrentTime().Format("Truncated %d.%m.%Y at %H:%M:%S\n")));
            }
        }
        else
        {
            ::lseek(fd, 0, SEEK_END);
        }
        WriteAll(fd, ToFileBytes(text));
        off_t pos = ::lseek(fd, 0, SEEK_CUR);
        if (pos >= 0)
        {
            int rc = ::ftruncate(fd, pos);
            (void)rc;
        }
        ::close(fd);
    }
    catch (...)
    {
    }
}

void LogMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine("%d.%m.%y %H:%M:%S: ", format, args);
    va_end(args);
}

void LogDebug(const char* format, ...)
{
    // Tested first so that a debug line that is switched off costs no formatting.
    if (g_nDebugLevel == 0)
        return;
    va_list args;
    va_start(args, format);
    WriteLine("%d.%m.%y %H:%M:%S - D: ", format, args);
    va_end(args);
}

QString GetAppTitle()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_appTitle;
}

void SetAppTitle(const QString& title)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_appTitle = title;
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

void SetMessageBoxWindow(MessageBoxHook window)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_window = std::move(window);
}

void SetQuestionWindow(QuestionWindow window)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_question = std::move(window);
}

bool AskCoreQuestion(const QString& text)
{
    // Copied under the lock and called after its release: the window may stay open for long, and
    // code it runs may call the functions here that take the same mutex.
    QuestionWindow window;
    QString caption;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        window = g_question;
        caption = g_appTitle;
    }
    if (window)
        return window(text, caption);
    // Without a window the answer is no, so callers should word the question so that no is the
    // harmless choice.
    LogMessage("%s (no window to ask: no)\n", text.toUtf8().constData());
    return false;
}

void ShowCoreMessageBox(const QString& text)
{
    MessageBoxHook hook;
    QString caption;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // g_hook takes precedence; g_window serves only while no hook is set.
        hook = g_hook ? g_hook : g_window;
        caption = g_appTitle;
    }
    if (hook)
        hook(text, caption);
    else
        fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
}

void GetLastErrorText()
{
    // Read before anything else, since later calls may change errno.
    int err = errno;
    char buf[256];
    // This form of strerror_r returns the text's address, which need not be buf, so the returned
    // pointer is the one to use.
    const char* sys = strerror_r(err, buf, sizeof buf);
    ShowCoreMessageBox(QStringLiteral("Ошибка: ") + (err ? QString::fromLocal8Bit(sys) : QString()));
}
