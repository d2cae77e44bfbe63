#pragma once
// Disk access of the vehicle data files: a disk file whose every operation can be made to
// fail by a test hook, new files written aside through the core writer, renames aside.

#include "core/AtomicFile.h"
#include "core/QelFile.h"

#include <QString>
#include <functional>

#include <sys/uio.h>

enum class ERoverIo { open, read, write, seek, truncate, flush, rename };

// Called before each disk operation of the data files; a non-zero errno makes it fail.
// Tests only; nullptr removes the hook.
using RoverIoFaultHook = std::function<int(ERoverIo op, const QString& path)>;
void SetRoverIoFaultHook(RoverIoFaultHook hook);
// Tests only: after nBytes more bytes of new space taken by data files (aside files, writes
// past the end), a write stores only what is left of the budget and fails with ENOSPC, as a
// full disk does part-way; overwriting bytes a file already has goes on.
// A negative budget (the default) removes the limit.
void SetRoverWriteBudget(int64_t nBytes);
// Benchmarks only: false leaves out the flushes of the data files and their journals, so
// nothing written is durable. True by default.
void SetRoverFileSync(bool bSync);
bool RoverFileSync();
// For the data files' own writers: the hook's verdict on an operation (0: go on), and how many
// of n bytes of new space the write budget lets through.
int RoverIoFault(ERoverIo op, const QString& path);
size_t TakeRoverWriteBudget(size_t n);
// Grows with every data file opened for writing, written, cut, renamed in or replayed by this
// process's writers (the journal's own tail saves excepted): while it stands still, a
// descriptor held open by a journal still names the file with the length it last saw.
uint64_t RoverFileChanges();
void NoteRoverFileChange();

class CRoverDiskFile : public CQelDiskFile
{
public:
    // Never throws; *pErr gets errno on failure.
    [[nodiscard]] bool OpenFile(const QString& path, unsigned flags, int* pErr = nullptr);

    size_t Read(void* buf, size_t n) override;
    void Write(const void* buf, size_t n) override;
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    void SetLength(uint64_t length) override;
    void Flush() override;

    // Reads n bytes at pos without moving the file position; false on a short read (the file
    // ends before).
    bool ReadAt(uint64_t pos, void* buf, size_t n);
    // The same for consecutive bytes spread over several buffers (at most 4), filled in order.
    bool ReadAt(uint64_t pos, const iovec* parts, int nParts);
    void WriteAt(uint64_t pos, const void* buf, size_t n);
    // The length as last asked of the system, asked again only once this process changed a
    // data file since: the day blocks of one read are checked against it without a call each.
    uint64_t GetSeenLength();

private:
    // The fault hooks of a seek and a read, and an open file: a positioned read may start.
    void CheckPositionedRead();

    uint64_t m_nSeenLength = 0;
    uint64_t m_nSeenAt = UINT64_MAX;  // RoverFileChanges() when m_nSeenLength was asked
};

// Renames from over to and syncs the folder (a failed sync is logged, the rename stands);
// *pErr on failure.
[[nodiscard]] bool RenameRoverFile(const QString& from, const QString& to, int* pErr = nullptr);
// Renames a file that cannot be used out of the way ("<path>.<yyyyMMdd-HHmmss>"), keeping it
// for inspection. Returns the new name, empty on failure (with *pErr).
QString RenameAside(const QString& path, int* pErr = nullptr);
bool RoverFileExists(const QString& path);
// A free name to keep a file under: "<path>.<yyyyMMdd-HHmmss>", with "-n" behind while taken.
QString AsideName(const QString& path);
// Keeps a second name for the file as it is now ("<path>.<yyyyMMdd-HHmmss>"), so that a
// later rename over path leaves the old content behind. Returns that name, empty on failure.
QString KeepCopyAside(const QString& path, int* pErr = nullptr);

// A whole new data or archive file written aside and swapped in by the core writer. Writes go
// to any position (the header last); every failure raises CFileException, and the test hook
// above sees the writes, flushes and the swap (write and flush with the aside path, rename with
// the target). On destruction an uncommitted file is removed.
class CRoverAsideFile
{
public:
    // nMode as CAtomicFile's: the target's bits are kept by default.
    explicit CRoverAsideFile(const QString& strTarget, int nMode = c_nKeepMode);
    // False, *pErr set, when the aside file cannot be created.
    [[nodiscard]] bool Open(int* pErr = nullptr);
    void WriteAt(uint64_t pos, const void* buf, size_t n);
    // Appends at the end of what was written so far.
    void Write(const void* buf, size_t n) { WriteAt(m_nLength, buf, n); }
    uint64_t GetLength() const { return m_nLength; }
    uint64_t GetPosition() const { return m_nLength; }
    // A new file only grows: refuses a length other than what was written.
    void SetLength(uint64_t length);
    // Syncs, swaps in and syncs the folder. False, logged by the caller, when the file could
    // not be swapped in; once it is in place the call succeeds (a failed folder sync is logged).
    [[nodiscard]] bool Commit(CAtomicFile::ECommit how = CAtomicFile::replace, int* pErr = nullptr);
    void Discard() { m_file.Discard(); }
    const QString& GetAsidePath() const { return m_strAside; }

private:
    CAtomicFile m_file;
    QString m_strAside;
    uint64_t m_nLength = 0;
};
