#pragma once
// Zip archives over minizip (deflate underneath), on disk or in memory.
//
// An entry's date field is the MS-DOS date and time of the local time, as every zip reader
// expects it.
// Entry names are Windows-1251 unless the entry's UTF-8 flag is set.

#include "QelFile.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class CZipFile
{
public:
    CZipFile();
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;
    // Closes an open archive as Close does; a writer not closed successfully leaves no file.
    ~CZipFile();

    [[nodiscard]] bool OpenArchive(const QString& path);
    // Reads an archive held in memory.
    [[nodiscard]] bool OpenArchiveFromMemory(QByteArray data);
    // A new archive that replaces the file of that name on a successful Close; until then it
    // is written aside in the same folder. nMode: the new file's access bits (-1: as the file
    // it replaces, or an ordinary user file's).
    [[nodiscard]] bool CreateArchive(const QString& path, int nMode = -1);
    [[nodiscard]] bool CreateArchiveInMemory();
    // Closes the archive. False when a writer's entry or directory could not be written (the
    // file is then not created) or nothing was open.
    [[nodiscard]] bool Close();
    // The bytes of an archive created in memory, after Close.
    QByteArray TakeArchiveBytes();
    bool IsReader() const { return m_bReader; }
    bool IsOpen() const;

    bool GoToFirstFile();
    bool GoToNextFile();
    // Makes the named entry current; letter case does not matter. The current entry stays
    // when the name is absent.
    bool LocateFile(const QString& name);
    // The current entry's name as stored, folders included; empty on a writer.
    QString GetFileName();
    bool IsDirectory();
    // True for an entry that a Unix archiver marked as a symbolic link.
    bool IsSymlink();

    [[nodiscard]] bool OpenCurrentFile();
    // Bytes read, 0 at the end of the entry, a negative library error on damaged data, -102
    // when no archive is open or on a writer.
    int ReadCurrentFile(void* buf, unsigned count);
    // 0, or the library's error: -105 when the entry's data fails its CRC.
    int CloseCurrentFile();

    // Adds the whole source (from its start) under name, "MemFile" when empty, dated now.
    [[nodiscard]] bool AddFile(CQelFile& source, const QString& entryName = QString());
    // Adds a disk file under name, or under its file name when empty, dated with its
    // modification time.
    [[nodiscard]] bool AddFile(const QString& path, const QString& entryName = QString());

    // The current entry's size as its headers declare it; false when there is no entry.
    bool GetCurrentFileSize(uint64_t& nSize);

    // Extracts the current entry to target, written aside and renamed in, its modification
    // time set from the entry's local date and time (left as written when the field is no
    // valid date). False (target untouched) on any failure,
    // a CRC error included, and for an entry that declares or inflates to more than nMaxBytes
    // (refused before anything is inflated when its header says so).
    [[nodiscard]] bool ExtractCurrentFile(const QString& target, uint64_t nMaxBytes = UINT64_MAX);

    // Extracts every file entry below dest, creating its folders; directory entries create
    // nothing. Refuses (false) names with "..", absolute names, names with NUL and symbolic
    // links, and does not follow existing symbolic links below dest. Stops with false when
    // *pStop is set after a file.
    [[nodiscard]] static bool unzipIntoDir(const QString& archive, const QString& dest, const std::atomic<bool>* pStop = nullptr);

    struct Impl;

private:
    bool AddEntry(CQelFile& source, const QString& entryName, uint32_t time);
    void Reset();

    bool m_bReader = true;
    void* m_hUnz = nullptr;  // unzFile
    void* m_hZip = nullptr;  // zipFile
    bool m_bFailed = false;  // a writer's entry went wrong: the archive is not kept
    QString m_strPath;       // a writer's final path
    std::unique_ptr<Impl> m_pImpl;
};

// The other name of CZipFile::unzipIntoDir.
[[nodiscard]] inline bool ExtractZipArchive(const QString& archive, const QString& dest, const std::atomic<bool>* pStop = nullptr)
{
    return CZipFile::unzipIntoDir(archive, dest, pStop);
}

// Packs the whole source into a zip blob of one entry ("MemFile" when no name is given)
// written into target at its position; target is then rewound. Works in memory.
[[nodiscard]] bool ZipMemFile(CQelFile& source, CQelFile& target, const QString& entryName = QString());
// The most bytes UnzipMemFile inflates by default: far above any real account or settings
// blob, far below what a small hostile archive could inflate to.
inline constexpr uint64_t c_nMaxUnzipBytes = 128ull << 20;
// Unpacks the named entry (the first when no name is given) of the zip blob that source holds
// from its position into target, which is then rewound. Nothing is written on failure. An entry
// that declares more than nMaxBytes is refused before it is inflated; one that inflates past
// its declared size or nMaxBytes fails while it is inflated. The bytes are held in pieces, so
// memory grows in steps with what was inflated and never past the cap in one request.
[[nodiscard]] bool UnzipMemFile(CQelFile& source, CQelFile& target, const QString& entryName = QString(),
                  uint64_t nMaxBytes = c_nMaxUnzipBytes);

// Unpacks one entry into folder/entry. The entry name must be a plain file name.
[[nodiscard]] bool ExtractZipEntry(const QString& archive, const QString& entryName, const QString& folder);

// Writes the Qt resource (":/...") to folder/fileName.
[[nodiscard]] bool ExtractResourceToFile(const QString& resource, const QString& fileName, const QString& folder);
