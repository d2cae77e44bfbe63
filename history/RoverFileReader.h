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
    CRoverFileReader(CRoverHeader& header, const QString& strPath);
    CRoverFileReader(const CRoverFileReader&) = delete;
    CRoverFileReader& operator=(const CRoverFileReader&) = delete;

    // Reads the header and index, or creates the file when it is missing; converts files of
    // versions 1 to 3 (the progress, optional, shows the conversion). A file that cannot be
    // used as it is (a last time far in the future, no slots, too short for its index) is
    // renamed aside with a time stamp and a new one is created. False when the file cannot
    // be used; a file of another id is left untouched.
    bool Open(IProgress* pProgress);
    // Storing: writes the header and index at offset 0 in one piece. Loading: reads them back
    // (stops after the id when it is not the header's). Raises the file's errors.
    void SerializeHeader(CQelFile& file, bool bLoad);
    // The id of an existing file. Throws CFileException when the file cannot be opened,
    // CArchiveException when it is shorter than 8 bytes.
    static int32_t ReadId(const QString& strPath);

private:
    bool Create();
    bool RecreateAside();
    bool Convert(uint32_t dwFileVersion, IProgress* pProgress);
    void ResetTimes();
    QString DataDir() const;

    CRoverHeader& m_h;
    const QString m_strPath;
};
