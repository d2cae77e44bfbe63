/*
 * Collects encoded text in m_buf and passes it to the file once 64 KB have gathered, on Flush or
 * on destruction. Only the QString overload, which C strings also reach, tests the size; numbers
 * just append.
 */
#include "DumpContext.h"

#include "Cp1251.h"
#include "QelFile.h"

namespace {

constexpr qsizetype kFlushAt = 64 * 1024;

} // namespace

CDumpContext::CDumpContext(CQelFile* pFile) : m_pFile(pFile) {}

CDumpContext::~CDumpContext()
{
    try
    {
        Flush();
    }
    catch (const CFileException&)
    {
    }
}

CDumpContext& CDumpContext::operator<<(const QString& text)
{
    QByteArray bytes = Cp1251Encode(text);
    bytes.replace("\n", "\r\n");
    m_buf += bytes;
    if (m_buf.size() >= kFlushAt)
        Flush();
    return *this;
}

CDumpContext& CDumpContext::operator<<(const char* psz)
{
    return *this << QString::fromUtf8(psz ? psz : "");
}

CDumpContext& CDumpContext::operator<<(int32_t n)
{
    m_buf += QByteArray::number(n);
    return *this;
}

CDumpContext& CDumpContext::operator<<(uint32_t n)
{
    m_buf += QByteArray::number(n);
    return *this;
}

void CDumpContext::Flush()
{
    if (m_buf.isEmpty() || !m_pFile)
        return;
    // The buffer is emptied before the write, so text whose write throws is not sent again by the
    // destructor.
    const QByteArray out = std::move(m_buf);
    m_buf.clear();
    m_pFile->Write(out.constData(), size_t(out.size()));
}
