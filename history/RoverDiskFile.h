#pragma once
// Disk access of the vehicle data files: a disk file whose every operation can be made to
// fail by a test hook, temporary files beside the data file, renames that reach the disk.

#include "core/QelFile.h"

#include <QString>
#include <functional>

enum class ERoverIo { open, read, write, seek, truncate, flush, rename };

// Called before each disk operation of the data files; a non-zero errno makes it fail.
// Tests only; nullptr removes the hook.
using RoverIoFaultHook = std::function<int(ERoverIo op, const QString& path)>;
void SetRoverIoFaultHook(RoverIoFaultHook hook);

class CRoverDiskFile : public CQelDiskFile
{
public:
    // Never throws; *pErr gets errno on failure.
    bool OpenFile(const QString& path, unsigned flags, int* pErr = nullptr);

    size_t Read(void* buf, size_t n) override;
    void Write(const void* buf, size_t n) override;
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    void SetLength(uint64_t length) override;
    void Flush() override;

    // Reads n bytes at pos; false on a short read (the file ends before).
    bool ReadAt(uint64_t pos, void* buf, size_t n);
    void WriteAt(uint64_t pos, const void* buf, size_t n);
};

// Creates an empty file "tmpXXXXXX" in dir, with the access mode of modeOf when that exists,
// and returns its path; empty text and *pErr on failure.
QString MakeRoverTempFile(const QString& dir, const QString& modeOf, int* pErr = nullptr);
// Renames from over to and makes the rename durable; *pErr on failure.
bool RenameRoverFile(const QString& from, const QString& to, int* pErr = nullptr);
// Renames a file that cannot be used out of the way ("<path>.<yyyyMMdd-HHmmss>"), keeping it
// for inspection. Returns the new name, empty on failure (with *pErr).
QString RenameAside(const QString& path, int* pErr = nullptr);
bool RoverFileExists(const QString& path);
// Keeps a second name for the file as it is now ("<path>.<yyyyMMdd-HHmmss>"), so that a
// later rename over path leaves the old content behind. Returns that name, empty on failure.
QString KeepCopyAside(const QString& path, int* pErr = nullptr);
