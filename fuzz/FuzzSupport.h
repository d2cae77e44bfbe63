#pragma once
// Shared pieces of the fuzz targets: the input as a memory file and the exceptions that mean
// "damaged input, refused cleanly". Anything else escaping a parser is a finding.

#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

// The target's own folder for the files it writes, kept for the whole run, with the log in it.
inline QTemporaryDir& FuzzFolder()
{
    static QTemporaryDir dir;
    static const bool bLog = [] {
        g_strLogFile = dir.filePath(QStringLiteral("fuzz.log"));
        return true;
    }();
    (void)bLog;
    return dir;
}

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Runs parse(archive) over the bytes; the archive's and the file's errors are expected.
template <typename Parse>
void FuzzArchive(const QByteArray& bytes, Parse parse)
{
    CQelMemFile file(bytes);
    try
    {
        CQelArchive ar(&file, CQelArchive::load);
        parse(ar);
    }
    catch (const CArchiveException&)
    {
    }
    catch (const CFileException&)
    {
    }
}
