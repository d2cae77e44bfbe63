#pragma once
// Archives of a data file: the window shift, which moves the oldest 200 days into the next
// numbered archive, and the archive names ("<data dir>/Archive/%08i_%03i.rvr|phn").

#include "history/RoverFileFormat.h"

#include <QString>
#include <QStringList>

class CRoverDiskFile;

class CRoverArchive
{
public:
    // header is the data file's header and index in memory; it and the path must outlive the
    // archive object.
    CRoverArchive(CRoverHeader& header, const QString& strPath, bool bIsPhone);
    CRoverArchive(const CRoverArchive&) = delete;
    CRoverArchive& operator=(const CRoverArchive&) = delete;

    static QString GetArchiveDir(const QString& strDataDir);
    // The number of an archive file name: the digits behind its first '_' (0 for "_000").
    static int GetArchiveNumber(const QString& strName);
    // Appends the archive paths of an id and kind, sorted by number (ascending or descending).
    // An interrupted shift is settled first, so no reader sees its days twice.
    static void getArchFiles(const QString& strDataDir, int32_t nId, bool bIsPhone, QStringList& list, bool bAscending);

    // The path of the next archive of this id and kind; creates the archive folder when it is
    // missing; empty (logged) on failure.
    QString getArchFileName();
    // Writes slots 0 to 199 of the data file the caller holds open into the next archive (built
    // aside, checked and renamed in; an existing name is never replaced). *pstrArchive gets its
    // path. False, logged, when the archive could not be written whole.
    bool arcData(CRoverDiskFile& in, QString* pstrArchive = nullptr);
    // Moves the window on by 200 days on disk, writing the older days into an archive, and
    // then the header in memory. On any failure the data file, the header and the existing
    // archives stay as they were. The caller has saved and emptied its cache.
    // With ptRestartAround (the newer half holds no block): a new window around that time
    // instead, the older half archived when it holds a block.
    bool ShiftWindow(const CTime32* ptRestartAround = nullptr);

    // A shift killed after its archive was written and before the data file was swapped in
    // leaves an archive whose days are all still in the data file: its first day is the data
    // file's first day. That archive is removed (logged); a shift of this process under way
    // is left alone. Called before archives are listed and when the data file is opened, so
    // the state is settled whichever is read first.
    static void SettleInterruptedShift(const QString& strDataFile, int32_t nId, bool bIsPhone);

private:
    CRoverHeader& m_h;
    const QString m_strPath;
    const bool m_bPhone;
};
