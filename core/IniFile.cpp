#include "IniFile.h"

#include "AtomicFile.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

bool MakePrivatePath(const QString& strDir)
{
    const QFileInfo fi(strDir);
    if (fi.isDir())
        return true;
    if (fi.absolutePath() != fi.absoluteFilePath() && !MakePrivatePath(fi.absolutePath()))
        return false;
    return ::mkdir(QFile::encodeName(fi.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST;
}

// One edit of a settings file at a time in this process: each copies the file, changes the
// copy and swaps it in, so two at once would lose the first one's change.
std::mutex g_editMutex;

// The writer thread of the background edits; started with the first, ended by
// CloseIniFileWriter after writing what is queued (or, failing that, when the statics go).
class CIniWriter
{
public:
    static CIniWriter& Get()
    {
        static CIniWriter writer;
        return writer;
    }
    ~CIniWriter() { Close(); }
    void Add(const QString& strPath, std::function<void(QSettings&)> edit)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bClosed)
            {
                m_queue.push_back({strPath, std::move(edit)});
                ++m_nPending;
                if (!m_thread.joinable())
                    m_thread = std::thread([this] { Run(); });
                m_wake.notify_all();
                return;
            }
        }
        // No thread may outlive the end of main: the edit is done here.
        EditIniFile(strPath, edit);
    }
    bool Pending()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nPending > 0;
    }
    bool Flush(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_nPending == 0; });
    }
    void Close()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosed = true;
            thread = std::move(m_thread);
        }
        m_wake.notify_all();
        // The thread writes what is queued before it sees the end.
        if (thread.joinable())
            thread.join();
    }

private:
    struct Edit
    {
        QString strPath;
        std::function<void(QSettings&)> fn;
    };
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_bClosed || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Edit edit = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            EditIniFile(edit.strPath, edit.fn);
            lock.lock();
            --m_nPending;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Edit> m_queue;
    int m_nPending = 0;
    bool m_bClosed = false;
    std::thread m_thread;
};

} // namespace

void EditIniFileInBackground(const QString& strPath, std::function<void(QSettings&)> edit)
{
    CIniWriter::Get().Add(strPath, std::move(edit));
}

bool IniFileEditsPending()
{
    return CIniWriter::Get().Pending();
}

bool FlushIniFileEdits(int ms)
{
    return CIniWriter::Get().Flush(ms);
}

void CloseIniFileWriter()
{
    CIniWriter::Get().Close();
}

bool EditIniFile(const QString& strPath, const std::function<void(QSettings&)>& edit, QString* pErr)
{
    const std::lock_guard<std::mutex> editLock(g_editMutex);
    auto fail = [&](const QString& why) {
        LogMessage("Cannot write settings file %s: %s\n", qUtf8Printable(strPath), qUtf8Printable(why));
        if (pErr)
            *pErr = why;
        return false;
    };
    // A missing folder is created as the settings library would, but owner-only.
    if (!MakePrivatePath(QFileInfo(strPath).absolutePath()))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    QTemporaryDir dir;  // owner-only
    if (!dir.isValid())
        return fail(dir.errorString());
    const QString staged = dir.filePath(QStringLiteral("staged.ini"));
    if (QFile::exists(strPath) && !QFile::copy(strPath, staged))
        return fail(QStringLiteral("cannot copy it"));
    {
        QSettings s(staged, QSettings::IniFormat);
        edit(s);
        s.sync();
        if (s.status() != QSettings::NoError)
            return fail(QStringLiteral("cannot stage the change"));
    }
    QFile in(staged);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return fail(in.errorString());
    int err = 0;
    if (!WriteFileAtomic(strPath, bytes, 0600, &err))
        return fail(QString::fromLocal8Bit(std::strerror(err)));
    return true;
}
