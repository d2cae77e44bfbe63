#pragma once
// Opening a data file: its header and index read into memory, a missing file created, a file of
// an older version converted to the current one, a file that cannot be used renamed aside.

#include "history/RoverFileFormat.h"

#include <QString>

class CQelFile;
class IProgress;

class CRoverFileReader
{
public:
    // header receives what is read; it must outlive the reader. Its id names the file's owner.
    // A read-only reader (archives, files opened only to read) never creates, renames or
    // rewrites the file: a file of an older version is converted into memory (MemFd).
    CRoverFileReader(CRoverHeader& header, const QString& strPath, bool bReadOnly = false);
    CRoverFileReader(const CRoverFileReader&) = delete;
    CRoverFileReader& operator=(const CRoverFileReader&) = delete;

    // Reads the header and index, or creates the file when it is missing; converts files of
    // versions 1 to 3 (the progress, optional, shows the conversion). A file that cannot be
    // used as it is (a last time far in the future, no slots, too short for its index) is
    // renamed aside with a time stamp and a new one is created. False when the file cannot
    // be used; a file of another id is left untouched.
    [[nodiscard]] bool Open(IProgress* pProgress);
    // Storing: writes the header and index at offset 0 in one piece. Loading: reads them back
    // (stops after the id when it is not the header's). Raises the file's errors.
    void SerializeHeader(CQelFile& file, bool bLoad);
    // The id of an existing file. Throws CFileException when the file cannot be opened,
    // CArchiveException when it is shorter than 8 bytes.
    static int32_t ReadId(const QString& strPath);
    // The memory file holding a read-only conversion (the caller closes it), -1 when none.
    int MemFd() const { return m_nMemFd; }

private:
    [[nodiscard]] bool Create();
    bool RecreateAside();
    bool Convert(uint32_t dwFileVersion, IProgress* pProgress);
    bool ConvertInMemory(uint32_t dwFileVersion);
    template <class Out>
    bool ConvertInto(Out& out, uint32_t dwFileVersion, IProgress* pProgress, std::unique_ptr<CRoverIndexEntry[]>& entries,
                     CRoverArea& area, bool& bDropped);
    void ResetTimes();
    QString DataDir() const;

    CRoverHeader& m_h;
    const QString m_strPath;
    const bool m_bReadOnly;
    int m_nMemFd = -1;
};
