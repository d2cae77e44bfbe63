/*
 * Requests house photos and stores those in the reply as temporary files. GetParam supplies the
 * request's elements; ReadResponse cuts the result out of the reply and passes it to
 * ParseResultFile, which decodes the Base64 text and reads four 32-bit integers followed by two
 * groups of files, each file preceded by its size. Missing result tags raise an exception, whereas
 * undecodable or malformed content is logged and leaves m_bResult false. The files outlive the
 * object unless their name lists are passed to DeletePhotoFiles.
 */
#include "WebGetHousePhoto.h"

#include "core/Base64.h"
#include "core/FileUtils.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <QFile>

namespace {

// The value goes in as it stands, so free text must be escaped by the caller.
QByteArray Element(const char* name, const QByteArray& value)
{
    return "<" + QByteArray(name) + ">" + value + "</" + QByteArray(name) + ">\n";
}

// Reads count files of the reply into new temporary files named in files.
void ExtractGroup(CQelArchive& ar, int32_t count, QStringList& files)
{
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t size = 0;
        ar >> size;
        // Both limits are tested before the read, because a size of -1 would turn into
        // 18446744073709551615 in the cast to uint64_t.
        if (size < 0)
            throw CArchiveException(CArchiveException::badIndex, QStringLiteral("Negative file size"));
        if (size > CWebGetHousePhoto::c_nMaxFileSize)
            throw CArchiveException(CArchiveException::badIndex, QStringLiteral("Too big file size"));
        const QByteArray bytes = ar.ReadBytes(uint64_t(size));

        const QString name = MakeTempFileName();
        if (name.isEmpty())
            throw CWebMethodException(QStringLiteral("Cannot create temporary file\n"), CWebMethodException::codeNoResult);
        // The name is recorded before the file is opened, so the cleanup in ParseResultFile also
        // reaches a file whose opening or writing failed.
        files.append(name);
        CQelDiskFile file;
        if (const COpenResult r = file.Open(name, CQelDiskFile::modeWrite | CQelDiskFile::modeCreate | CQelDiskFile::modeOwnerOnly); !r)
        {
            const int err = r.Error().m_lOsError;
            LogMessage("Cannot open temporary file %s for writing %i\n", qUtf8Printable(name), err);
            throw CWebMethodException(QStringLiteral("Cannot open temporary file %1").arg(name),
                                      CWebMethodException::codeNoResult);
        }
        try
        {
            file.Write(bytes.constData(), size_t(bytes.size()));
            // Closing inside the try block treats an error raised by Close like a failed write.
            file.Close();
        }
        catch (const CFileException& e)
        {
            LogMessage("Cannot write temporary file %s: %s\n", qUtf8Printable(name), e.what());
            throw CWebMethodException(QStringLiteral("Cannot write temporary file %1").arg(name),
                                      CWebMethodException::codeNoResult);
        }
    }
}

}  // namespace

void DeletePhotoFiles(QStringList& files)
{
    for (const QString& name : files)
        if (!name.isEmpty())
            QFile::remove(name);
    // The names are dropped even if a removal failed, and a second call finds nothing to do.
    files.clear();
}

// The 4 matches the indices 0 to 3 that GetParam answers.
CWebGetHousePhoto::CWebGetHousePhoto() : CWebMethod("GetFile2", 4) {}

CWebGetHousePhoto::~CWebGetHousePhoto() = default;

QByteArray CWebGetHousePhoto::GetParam(int index)
{
    switch (index)
    {
    case 0: return Element("lStreetID", QByteArray::number(m_lStreetID));
    case 1: return Element("strAddress", XmlEscape(m_strAddress.toUtf8()));
    case 2: return Element("nPicSizeType", QByteArray::number(m_nPicSizeType));
    case 3: return Element("lExclID", QByteArray::number(m_lExclID));
    default: return QByteArray();
    }
}

void CWebGetHousePhoto::OnResult(const QByteArray&) {}

void CWebGetHousePhoto::ReadResponse(const QByteArray& reply)
{
    const QString method = QString::fromLatin1(m_pszMethod);
    // The tag must match exactly; a start tag carrying attributes counts as no result.
    const QByteArray start = "<" + QByteArray(m_pszMethod) + "Result>";
    const QByteArray end = "</" + QByteArray(m_pszMethod) + "Result>";
    qsizetype pos = reply.indexOf(start);
    if (pos < 0)
        throw CWebMethodException(QStringLiteral("Function %1 returns no result\n").arg(method),
                                  CWebMethodException::codeNoResult);
    pos += start.size();
    // A reply cut before its end tag is damaged, never a shorter photo.
    const qsizetype stop = reply.indexOf(end, pos);
    if (stop < 0)
        throw CWebMethodException(QStringLiteral("Cannot find the end of result for %1: %2\n")
                                      .arg(method, QString::fromLatin1(reply.mid(pos, 200))),
                                  CWebMethodException::codeNoResult);
    CQelMemFile text(reply.mid(pos, stop - pos));
    ParseResultFile(text);
}

void CWebGetHousePhoto::ParseResultFile(CQelFile& text)
{
    // Success flag and files of an earlier reply are cleared first, so a failure below cannot
    // leave them looking current.
    m_bResult = false;
    DeleteReplyFiles();
    CQelMemFile data(64 * 1024);
    if (!Base64Decode(text, data))
    {
        LogMessage("Corrupted response from Photo server\n");
        return;
    }
    data.SeekToBegin();
    try
    {
        CQelArchive ar(&data, CQelArchive::load);
        int32_t nValue1 = 0, nValue2 = 0, nCount1 = 0, nCount2 = 0;
        ar >> nValue1 >> nValue2 >> nCount1 >> nCount2;
        // The sign test has to precede the casts below. Widening each count before the addition
        // keeps two large counts from overflowing 32 bits.
        if (nCount1 < 0 || nCount2 < 0)
            throw CArchiveException(CArchiveException::badIndex, QStringLiteral("Negative file count"));
        // Every file takes at least its 4-byte size.
        ar.CheckCount(uint64_t(nCount1) + uint64_t(nCount2), 4);
        ExtractGroup(ar, nCount1, m_aFiles1);
        ExtractGroup(ar, nCount2, m_aFiles2);
        // Set only after both groups are completely written.
        m_bResult = true;
    }
    catch (const CArchiveException& e)
    {
        LogMessage("Corrupted response from Photo server\n");
        LogDebug("%s\n", e.what());
        // A reply damaged halfway keeps none of its files, not even those already written in full.
        DeleteReplyFiles();
    }
    catch (...)
    {
        // Failures to create or write a temporary file end up here: the files are removed and the
        // caller still gets the exception.
        DeleteReplyFiles();
        throw;
    }
}

void CWebGetHousePhoto::DeleteReplyFiles()
{
    DeletePhotoFiles(m_aFiles1);
    DeletePhotoFiles(m_aFiles2);
}
