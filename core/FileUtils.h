#pragma once
// Temporary and backup files, path splitting and writing a file to disk. Paths accept "/" and
// "\" as separators and split as the Windows path splitter does: drive ("C:"), directory with
// its trailing separator, base name, extension with its dot.

#include "QelFile.h"

#include <QString>
#include <QStringList>

// Creates a new empty file in the system's temporary directory ("." when it has none) whose
// name starts with the first three characters of prefix ("tmp" for a null prefix) and returns
// its full name; empty (with a debug line) on failure. The caller deletes the file.
QString MakeTempFileName(const QString& prefix = QString());

// Copies the file over its weekday copy: the extension becomes ".%03i" of the local weekday,
// 1 = Sunday .. 7 = Saturday. The copy is written aside and renamed in, so a failed copy keeps
// the earlier one. True when the copy succeeded.
[[nodiscard]] bool BackupFileDaily(const QString& path);
// The name of that copy for today.
QString DailyBackupPath(const QString& path);

QString GetFileDrive(const QString& path);      // "C:" or empty
QString GetFileDirectory(const QString& path);  // "\Data\Gps\" (no drive)
QString GetFileNameExt(const QString& path);    // "Firms.gps"
QString GetFileBaseName(const QString& path);   // "Firms"
// Drive, directory, base name and suffix joined.
QString ReplaceExtension(const QString& path, const QString& suffix);
// One plain file name from a server or an archive: no folder parts, no "." or "..", no drive
// colon, no control characters, so it cannot climb out of the folder it is put in.
bool IsPlainFileName(const QString& name);
// Appends every non-empty component between runs of "/" and "\" (the array is not emptied).
void SplitPathParts(const QString& path, QStringList& parts);

// Writes the whole content of file (read from its start) to diskPath, aside and renamed in;
// file's position is kept. A disk file that cannot be created logs
// "qelMemFile2Disk : can't open %s"; a failed write throws CFileException.
void qelMemFile2Disk(const QString& diskPath, CQelFile& file);
