#pragma once
// A small text sink for diagnostic listings (the objects' Dump output): texts go out as
// they are, numbers in their own formats ("%u" unsigned, "%d" signed). Text is written in
// Windows-1251, as the program log is, and every "\n" becomes CR LF.

#include <QByteArray>
#include <QString>
#include <cstdint>

class CQelFile;

class CDumpContext
{
public:
    // pFile must outlive the context; nothing is written before Flush or destruction.
    explicit CDumpContext(CQelFile* pFile);
    CDumpContext(const CDumpContext&) = delete;
    CDumpContext& operator=(const CDumpContext&) = delete;
    // Flushes; a write error here is swallowed (call Flush to see it).
    ~CDumpContext();

    CDumpContext& operator<<(const char* psz);
    CDumpContext& operator<<(const QString& text);
    CDumpContext& operator<<(int32_t n);
    CDumpContext& operator<<(uint32_t n);
    CDumpContext& operator<<(uint16_t n) { return *this << uint32_t(n); }
    // Writes the buffered text; raises the file's CFileException.
    void Flush();

private:
    CQelFile* m_pFile;
    QByteArray m_buf;
};
