/*
 * Moves numbers, strings, GUIDs and nested blocks between memory and a CQelFile in one fixed byte
 * layout. Everything passes through Read or Write, which use m_buf for ordinary files and go
 * straight to the file for memory files. While loading through the buffer, the file position runs
 * ahead of what was consumed, so the remaining-byte count adds the unread part of the buffer. The
 * block reader and writer put a second archive over a memory file of their own, so a nested block
 * uses the same calls.
 */
#include "QelArchive.h"

#include "Cp1251.h"

#include <algorithm>
#include <cstring>

CArchiveException::CArchiveException(Cause cause, QString detail) : m_cause(cause), m_strDetail(std::move(detail))
{
    // Indexed by cause, so the order must follow the Cause enum.
    static const char* const names[] = {"none", "generic", "readOnly", "endOfFile", "writeOnly", "badIndex", "badClass", "badSchema"};
    m_strWhat = std::string("archive error: ") + names[cause];
    if (!m_strDetail.isEmpty())
        m_strWhat += " (" + m_strDetail.toStdString() + ")";
}

CQelArchive::CQelArchive(CQelFile* pFile, Mode mode, size_t nBufSize)
    : m_pFile(pFile), m_mode(mode), m_bDirect(dynamic_cast<CQelMemFile*>(pFile) != nullptr)
{
    if (!m_bDirect)
        m_buf.resize(std::max<size_t>(nBufSize, 128));
}

CQelArchive::~CQelArchive()
{
    // An exception that left the destructor would end the process.
    try
    {
        Flush();
    }
    catch (...)
    {
    }
}

void CQelArchive::Flush()
{
    if (m_mode == store && !m_bDirect && m_nBufPos > 0)
    {
        // The position is cleared before the write, so if Write throws, a later Flush, such as the
        // destructor's, does not send the same bytes again.
        size_t n = m_nBufPos;
        m_nBufPos = 0;
        m_pFile->Write(m_buf.data(), n);
    }
}

void CQelArchive::Close()
{
    Flush();
}

void CQelArchive::FillBuffer()
{
    m_nBufPos = 0;
    m_nBufLen = m_pFile->Read(m_buf.data(), m_buf.size());
}

size_t CQelArchive::Read(void* buf, size_t n)
{
    if (m_mode != load)
        throw CArchiveException(CArchiveException::writeOnly);
    if (m_bDirect)
        return m_pFile->Read(buf, n);
    auto* out = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n)
    {
        if (m_nBufPos == m_nBufLen)
        {
            // This is tested only once the buffer is used up, so the bytes stay in order. With a
            // 4096-byte buffer holding 1000 bytes, a read of 6000 copies 1000 and takes 5000
            // directly; a read of 5000 copies 1000, refills and copies the rest.
            if (n - done >= m_buf.size())
            {
                // Large reads bypass the buffer: copying them through it gains nothing.
                done += m_pFile->Read(out + done, n - done);
                break;
            }
            FillBuffer();
            if (m_nBufLen == 0)
                break;
        }
        size_t take = std::min(n - done, m_nBufLen - m_nBufPos);
        std::memcpy(out + done, m_buf.data() + m_nBufPos, take);
        m_nBufPos += take;
        done += take;
    }
    return done;
}

void CQelArchive::ReadExact(void* buf, size_t n)
{
    if (Read(buf, n) != n)
        throw CArchiveException(CArchiveException::endOfFile);
}

QByteArray CQelArchive::ReadBytes(uint64_t n)
{
    // Checked before the array is created, so a damaged length raises endOfFile instead of asking
    // for a huge allocation.
    CheckCount(n, 1);
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    ReadExact(out.data(), size_t(n));
    return out;
}

void CQelArchive::Write(const void* buf, size_t n)
{
    if (m_mode != store)
        throw CArchiveException(CArchiveException::readOnly);
    if (m_bDirect)
    {
        m_pFile->Write(buf, n);
        return;
    }
    auto* in = static_cast<const char*>(buf);
    if (m_nBufPos + n > m_buf.size())
    {
        // Earlier bytes go out first, so data that bypasses the buffer still lands behind them.
        // After the flush the buffer is empty, and anything shorter than it fits.
        Flush();
        if (n >= m_buf.size())
        {
            m_pFile->Write(in, n);
            return;
        }
    }
    std::memcpy(m_buf.data() + m_nBufPos, in, n);
    m_nBufPos += n;
}

uint64_t CQelArchive::BytesRemaining() const
{
    uint64_t len = m_pFile->GetLength();
    uint64_t pos = m_pFile->GetPosition();
    // For a 10000-byte file with 4096 bytes buffered and 96 of them consumed, this is 5904 and the
    // sum is 9904.
    uint64_t fileRest = pos < len ? len - pos : 0;
    return fileRest + (m_bDirect ? 0 : (m_nBufLen - m_nBufPos));
}

void CQelArchive::CheckCount(uint64_t count, uint64_t elemSize) const
{
    // Dividing avoids a product that could wrap: with 10 bytes left and 4-byte elements, 2 pass
    // and 3 throw. An element size of 0 checks nothing.
    if (elemSize != 0 && count > BytesRemaining() / elemSize)
        throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("count %1 exceeds the data").arg(count));
}

bool CQelArchive::IsEndOfStream() const
{
    uint64_t len = m_pFile->GetLength();
    if (m_bDirect)  // a memory file is read in place whole: every byte is buffered
        return m_pFile->GetPosition() >= len;
    if (m_nBufPos < m_nBufLen)
        return false;
    // One unread byte in the file still counts as the end. Adding 1 to the position, instead of
    // taking 1 from the length, keeps an empty file from wrapping.
    return m_pFile->GetPosition() + 1 >= len;
}

// The limits must stay equal to those in WriteStringBytes. The largest form is 1 + 2 + 4 + 8 = 15
// bytes.
int CQelArchive::StringPrefixSize(uint64_t n)
{
    if (n < 255)
        return 1;
    if (n < 0xFFFE)
        return 3;
    if (n < 0xFFFFFFFFull)
        return 7;
    return 15;
}

void CQelArchive::WriteStringBytes(const QByteArray& bytes)
{
    const uint64_t n = uint64_t(bytes.size());
    // A length of 300 is written as FF 2C 01. The two-byte form stops below 0xFFFE because the
    // reader takes that value for the Unicode marker, so 65534 already uses the four-byte form.
    if (n < 255)
    {
        Put<uint8_t>(uint8_t(n));
    }
    else if (n < 0xFFFE)
    {
        Put<uint8_t>(0xFF);
        Put<uint16_t>(uint16_t(n));
    }
    else
    {
        Put<uint8_t>(0xFF);
        Put<uint16_t>(0xFFFF);
        if (n < 0xFFFFFFFFull)
        {
            Put<uint32_t>(uint32_t(n));
        }
        else
        {
            Put<uint32_t>(0xFFFFFFFFu);
            Put<uint64_t>(n);
        }
    }
    Write(bytes.constData(), size_t(n));
}

void CQelArchive::WriteString(const QString& text)
{
    WriteStringBytes(Cp1251Encode(text));
}

// Each all-ones value leads on to the next wider field. The bytes FF FE FF 05 set charSize to 2,
// and the second pass returns 5. The length is not checked here; the callers compare it with the
// remaining bytes.
uint64_t CQelArchive::ReadStringLength(int& charSize)
{
    charSize = 1;
    for (int marks = 0;; ++marks)
    {
        uint8_t b;
        Get(b);
        if (b < 0xFF)
            return b;
        uint16_t w;
        Get(w);
        if (w == 0xFFFE)
        {
            // Unicode marker: the real length prefix follows, counted in 16-bit units.
            if (marks > 0)
                throw CArchiveException(CArchiveException::badIndex, QStringLiteral("repeated Unicode marker"));
            charSize = 2;
            continue;
        }
        if (w < 0xFFFF)
            return w;
        uint32_t d;
        Get(d);
        if (d < 0xFFFFFFFFu)
            return d;
        uint64_t q;
        Get(q);
        return q;
    }
}

QByteArray CQelArchive::ReadStringBytes()
{
    int charSize;
    uint64_t n = ReadStringLength(charSize);
    if (charSize == 2)
    {
        // Checked by division first, so that n * 2 below cannot wrap and slip past the check in
        // ReadBytes.
        if (n > BytesRemaining() / 2)
            throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("string length %1 exceeds the data").arg(n));
        QByteArray raw = ReadBytes(n * 2);
        // A UTF-16 string is converted, so callers get Windows-1251 bytes whichever form was
        // stored.
        return Cp1251Encode(QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), qsizetype(n)));
    }
    return ReadBytes(n);
}

QString CQelArchive::ReadString()
{
    int charSize;
    uint64_t n = ReadStringLength(charSize);
    if (n > BytesRemaining() / uint64_t(charSize))
        throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("string length %1 exceeds the data").arg(n));
    QByteArray raw = ReadBytes(n * uint64_t(charSize));
    if (charSize == 2)
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), qsizetype(n));
    return Cp1251Decode(raw);
}

QByteArray CQelArchive::ReadBlock()
{
    uint32_t n;
    Get(n);
    return ReadBytes(n);
}

void CQelArchive::WriteBlock(const QByteArray& block)
{
    Put<uint32_t>(uint32_t(block.size()));
    Write(block.constData(), size_t(block.size()));
}

CQelArchive& CQelArchive::operator<<(const GUID& v)
{
    // Written field by field, 4 + 2 + 2 + 8 bytes, in the order the loading operator reads them.
    Put(v.Data1);
    Put(v.Data2);
    Put(v.Data3);
    Write(v.Data4, 8);
    return *this;
}

CQelArchive& CQelArchive::operator>>(GUID& v)
{
    Get(v.Data1);
    Get(v.Data2);
    Get(v.Data3);
    ReadExact(v.Data4, 8);
    return *this;
}

// ---------------------------------------------------------------------------------------------

CQelBlockReader::CQelBlockReader(CQelArchive& parent) : m_file(parent.ReadBlock(), 0)
{
    // The parent has already moved past the whole block, however much of it is read here. m_file
    // is declared before the archive, so it outlives the pointer the archive keeps.
    m_pArchive = std::make_unique<CQelArchive>(&m_file, CQelArchive::load);
}

QByteArray CQelBlockReader::Tail() const
{
    QByteArray all = m_file.GetData();
    // The file position is exactly what was consumed, because an archive over a memory file never
    // reads ahead.
    return all.mid(qsizetype(m_file.GetPosition()));
}

CQelBlockWriter::CQelBlockWriter() : m_file(1024)
{
    m_pArchive = std::make_unique<CQelArchive>(&m_file, CQelArchive::store);
}

QByteArray CQelBlockWriter::Bytes()
{
    m_pArchive->Flush();
    return m_file.GetData();
}

void CQelBlockWriter::WriteTo(CQelArchive& parent)
{
    // The length prefix comes from the bytes collected so far, so every field must be in the
    // archive before this call.
    parent.WriteBlock(Bytes());
}
