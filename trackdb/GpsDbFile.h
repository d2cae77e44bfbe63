#pragma once
// "Firms.gps", the stored form of a tracking database (all numbers little-endian, texts as
// counted Windows-1251 strings):
//   u32 schema (9 written; the larger of 9 and the schema last read), CTime32 georeference
//   time, 16-byte GUID, account name, u32 + vehicle groups, u32 + control-point sets, sharing
//   record, u32 + alarm sets, u32 + tracker groups, u32 + route sets, then the kept tail.
//   A first u32 of 0 or above 1000 is the time of the old layout (vehicle groups only).
//   Schemas 1-2 end after the vehicle groups, 3-5 after the sets, 6 after the sharing record,
//   7 after the alarm sets, 8 after the tracker groups; from 9 the route sets follow when the
//   stream has not ended. Whatever follows the known fields is the tail, written back unread.
//
// The layout, the local load and save with the weekday backup, the new empty database, the
// duplicate check and the data-file check after a schema-1 file. Part of CGpsDb, which owns it.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class CAtomicFile;
class CGpsDb;
class CQelArchive;
class IProgress;

class CGpsDbFile
{
public:
    // db owns this object and must outlive it.
    explicit CGpsDbFile(CGpsDb& db);
    CGpsDbFile(const CGpsDbFile&) = delete;
    CGpsDbFile& operator=(const CGpsDbFile&) = delete;

    // Reads or writes the whole database; returns the schema read (0: old layout) or written.
    // Raises CArchiveException (and the file's errors) on damaged input.
    uint32_t Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles);
    // The database of the data folder from "Firms.gps". False with *pError and a log line.
    bool LoadLocal(IProgress* pProgress, QString* pError);
    // Writes "Firms.gps" after the weekday backup; never after a failed load.
    [[nodiscard]] bool SaveLocal(bool bSilent);
    // SaveLocal in two halves, for the shut-down, which flushes its files together: the new
    // "Firms.gps" and the weekday copy of the old one written aside, not flushed (false when
    // nothing was written: logged, and FinishSaveAside does nothing); then both swapped in, the
    // copy first. With bFlushed the caller flushed their file system after they were written,
    // and one flush of the folder follows the swaps; else each is flushed as SaveLocal does.
    struct CAsideSave
    {
        std::unique_ptr<CAtomicFile> pCopy;  // null: no weekday copy (no old file, or it failed)
        std::unique_ptr<CAtomicFile> pDb;
        CAsideSave();
        ~CAsideSave();
    };
    bool PrepareSaveAside(CAsideSave& save);
    bool FinishSaveAside(CAsideSave& save, bool bFlushed);
    // A new empty database (no nodes, schema 9) with a new identifier, written at once; an
    // existing file is kept aside under a stamped name.
    bool NewDatabase(const QString& strDataDir);
    // True when no vehicle or tracker id occurs twice; with bRepair each later copy is deleted
    // (with its tree item and map object).
    bool isValid(bool bRepair);
    // Checks and cures the data file of every vehicle.
    bool CheckAndRepair();

    QString GetPath() const { return m_strDbFile; }
    void SetPath(const QString& strDbFile) { m_strDbFile = strDbFile; }
    uint32_t GetLoadedSchema() const { return m_nLoadedSchema; }
    void SetLoadedSchema(uint32_t nSchema) { m_nLoadedSchema = nSchema; }
    const QByteArray& GetTail() const { return m_tail; }
    void SetTail(const QByteArray& tail) { m_tail = tail; }

private:
    // The database's bytes for "Firms.gps", and its path; never after a failed load.
    bool SerializeLocal(QByteArray& bytes, bool bSilent);

    CGpsDb& m_db;
    QString m_strDbFile;
    uint32_t m_nLoadedSchema = 0;
    QByteArray m_tail;  // bytes after the known fields of the last file read
};
