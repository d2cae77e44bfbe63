#pragma once
// Whole-file writes. The new content goes into a file beside the target (same folder, so the
// rename cannot cross file systems), which is synced, renamed over the target, and then the
// folder is synced. Every step's failure up to the rename is the call's failure: the target
// keeps its old bytes and the aside file is removed. After the rename the new file is the
// state: a folder that cannot be synced is tried again and logged, and the call succeeds, so
// that no caller repeats a step that is done. An aside file left by a process that died
// mid-write has a name IsAsideFileName recognises; RemoveStaleAsideFiles clears them when the
// folder is opened.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

enum class EAtomicIo
{
    create,      // the aside file
    write,       // each write call
    shortWrite,  // each write call: half the bytes reach the file, then it fails
    sync,        // fsync of the aside file
    close,
    rename,      // the swap over the target (the link of a no-replace commit)
    syncDir,     // fsync of the folder after the swap (each attempt; also SyncFolderOf's)
    syncFs,      // the flush of a whole file system (SyncFileSystemOf)
};

// Called before each step with the target's path; a non-zero errno makes the step fail with it.
// Tests only; nullptr removes the hook.
using AtomicIoFaultHook = std::function<int(EAtomicIo op, const QString& target)>;
void SetAtomicIoFaultHook(AtomicIoFaultHook hook);

// The access mode a new file takes: that of the file it replaces, or an ordinary user file's
// (0666 less the umask) when there is none.
constexpr int c_nKeepMode = -1;

class CAtomicFile
{
public:
    // nMode: the access bits the target gets (e.g. 0600), or c_nKeepMode.
    explicit CAtomicFile(QString strTarget, int nMode = c_nKeepMode);
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    // Discards a file that was not committed.
    ~CAtomicFile();

    // Creates the aside file. False with Error() set.
    [[nodiscard]] bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes at the current position; a short write is retried, a failed one fails the file.
    [[nodiscard]] bool Write(const void* pData, size_t n);
    [[nodiscard]] bool Write(const QByteArray& data) { return Write(data.constData(), size_t(data.size())); }
    // For writers that patch earlier bytes (a zip's local headers).
    [[nodiscard]] bool Seek(uint64_t nPos);
    uint64_t GetPosition() const { return m_nPos; }
    // Modification time in seconds since 1970; access time untouched.
    bool SetModificationTime(int64_t nSeconds);

    enum ECommit
    {
        replace,    // rename over an existing target
        noReplace,  // fail with EEXIST when the target exists (two processes creating one file)
    };
    // Syncs, closes and swaps the file in, then syncs the folder. False (nothing left behind)
    // when any step up to the swap or any earlier write failed; a folder sync that fails after
    // the swap is retried once and logged, and the call still succeeds.
    [[nodiscard]] bool Commit(ECommit how = replace);
    // Commit without either flush, for a caller that flushed the whole file system after the
    // last write and flushes the folder after the swap (SyncFolderOf), once for several files.
    [[nodiscard]] bool Swap(ECommit how = replace);
    // Closes and removes the aside file.
    void Discard();

    // errno of the first failure, 0 when none.
    int Error() const { return m_nError; }
    QString ErrorString() const;
    const QString& GetTarget() const { return m_strTarget; }
    const QString& GetAsidePath() const { return m_strAside; }

private:
    bool Fail(int err);
    bool CloseAndSwap(ECommit how, bool bSync);

    QString m_strTarget;
    QString m_strAside;
    int m_nMode;
    int m_fd = -1;
    uint64_t m_nPos = 0;
    int m_nError = 0;
};

// The whole of data as the new content of target. *pErr gets errno on failure.
[[nodiscard]] bool WriteFileAtomic(const QString& strTarget, const QByteArray& data, int nMode = c_nKeepMode, int* pErr = nullptr);
// A copy of from as the new content of to, with from's access mode.
[[nodiscard]] bool CopyFileAtomic(const QString& strFrom, const QString& strTo, int* pErr = nullptr);

// True for the name (no folder) of an aside file of this writer: "<target>.orvo-XXXXXX.tmp".
bool IsAsideFileName(const QString& strName);
// Removes the aside files in dir that no write is using (a writer holds its file's lock until
// it is done, so only those of finished or killed processes go); returns how many.
int RemoveStaleAsideFiles(const QString& strDir);
// fsync of a folder; false with errno set.
[[nodiscard]] bool SyncFolder(const QString& strDir);
// After a rename (or link) that made strPath what it is: syncs its folder, once more when that
// fails, and logs a failure (the change is made but may not survive a power loss). The fault
// hook sees each attempt as syncDir with strPath. Returns 0 or the errno of the last attempt.
int SyncFolderOf(const QString& strPath);
// Flushes the whole file system that holds strPath (syncfs): every file written and renamed on
// it so far is then durable. False with errno set.
[[nodiscard]] bool SyncFileSystemOf(const QString& strPath);
// Makes the folder strDir with every missing folder above it (access bits nMode less the
// umask), each new one synced into its parent as SyncFolderOf does after a file's rename, so
// that what is later written inside survives a power loss together with its path. Folders that
// exist are left as they are. False with errno set when a folder cannot be made or the path
// holds something else than a folder.
[[nodiscard]] bool MakeFolderPath(const QString& strDir, int nMode = 0777);
