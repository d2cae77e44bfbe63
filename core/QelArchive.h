#pragma once
// The byte-exact archive of stored files and packets: raw little-endian numbers, 4-byte BOOLs,
// 16-byte GUIDs and strings in Windows-1251 with a length prefix of one, three or seven bytes.
//
// Every count and length read is checked against the bytes that remain before anything is
// allocated; a short read raises CArchiveException(endOfFile), never leaves stale bytes.

#include "QelFile.h"
#include "QelTypes.h"

#include <QByteArray>
#include <QString>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class CArchiveException : public std::exception
{
public:
    enum Cause { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };

    explicit CArchiveException(Cause cause, QString detail = QString());
    const char* what() const noexcept override { return m_strWhat.c_str(); }

    Cause m_cause;
    QString m_strDetail;

private:
    std::string m_strWhat;
};

class CQelArchive
{
public:
    enum Mode { store = 0, load = 1 };

    // pFile must outlive the archive. A storing archive over a disk file buffers its writes
    // (nBufSize bytes) until Flush or Close; over a memory file it writes straight through.
    CQelArchive(CQelFile* pFile, Mode mode, size_t nBufSize = 4096);
    CQelArchive(const CQelArchive&) = delete;
    CQelArchive& operator=(const CQelArchive&) = delete;
    // Flushes a storing archive; errors are swallowed here, call Close to see them.
    ~CQelArchive();

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }
    CQelFile* GetFile() const { return m_pFile; }
    void Flush();
    void Close();

    // Raw bytes. Read returns the count read (short only at the end of the data).
    size_t Read(void* buf, size_t n);
    void ReadExact(void* buf, size_t n);
    void Write(const void* buf, size_t n);
    QByteArray ReadBytes(uint64_t n);  // checked against what remains

    // Bytes that remain to be read (archive buffer plus the file past its position).
    uint64_t BytesRemaining() const;
    // Throws endOfFile unless count elements of elemSize bytes can still be read.
    void CheckCount(uint64_t count, uint64_t elemSize) const;
    // The tracking database file's end test: every buffered byte consumed and the file
    // position at least its length minus one.
    bool IsEndOfStream() const;

    // Strings. A loaded 16-bit length of 0xFFFE marks a UTF-16LE string.
    void WriteString(const QString& text);
    QString ReadString();
    // The same form over raw Windows-1251 bytes, for fields that must keep their exact bytes.
    void WriteStringBytes(const QByteArray& bytes);
    QByteArray ReadStringBytes();
    // Size of the length prefix the archive writes for a string of n bytes.
    static int StringPrefixSize(uint64_t n);

    // A nested block: a 32-bit length, then that many bytes.
    QByteArray ReadBlock();
    void WriteBlock(const QByteArray& block);

    template <typename T> T ReadRaw()
    {
        T v;
        ReadExact(&v, sizeof(T));
        return v;
    }
    template <typename T> void WriteRaw(const T& v) { Write(&v, sizeof(T)); }

    CQelArchive& operator<<(int8_t v) { return Put(v); }
    CQelArchive& operator<<(uint8_t v) { return Put(v); }
    CQelArchive& operator<<(int16_t v) { return Put(v); }
    CQelArchive& operator<<(uint16_t v) { return Put(v); }
    CQelArchive& operator<<(int32_t v) { return Put(v); }
    CQelArchive& operator<<(uint32_t v) { return Put(v); }
    CQelArchive& operator<<(int64_t v) { return Put(v); }
    CQelArchive& operator<<(uint64_t v) { return Put(v); }
    CQelArchive& operator<<(float v) { return Put(v); }
    CQelArchive& operator<<(double v) { return Put(v); }
    CQelArchive& operator<<(const GUID& v);
    CQelArchive& operator<<(const QString& v) { WriteString(v); return *this; }

    CQelArchive& operator>>(int8_t& v) { return Get(v); }
    CQelArchive& operator>>(uint8_t& v) { return Get(v); }
    CQelArchive& operator>>(int16_t& v) { return Get(v); }
    CQelArchive& operator>>(uint16_t& v) { return Get(v); }
    CQelArchive& operator>>(int32_t& v) { return Get(v); }
    CQelArchive& operator>>(uint32_t& v) { return Get(v); }
    CQelArchive& operator>>(int64_t& v) { return Get(v); }
    CQelArchive& operator>>(uint64_t& v) { return Get(v); }
    CQelArchive& operator>>(float& v) { return Get(v); }
    CQelArchive& operator>>(double& v) { return Get(v); }
    CQelArchive& operator>>(GUID& v);
    CQelArchive& operator>>(QString& v) { v = ReadString(); return *this; }

    // A stored BOOL is 4 bytes.
    void WriteBool(bool b) { Put<int32_t>(b ? 1 : 0); }
    bool ReadBool() { int32_t v; Get(v); return v != 0; }

private:
    template <typename T> CQelArchive& Put(T v)
    {
        static_assert(std::endian::native == std::endian::little, "little-endian host assumed");
        Write(&v, sizeof(T));
        return *this;
    }
    template <typename T> CQelArchive& Get(T& v)
    {
        ReadExact(&v, sizeof(T));
        return *this;
    }
    uint64_t ReadStringLength(int& charSize);
    void FillBuffer();

    CQelFile* m_pFile;
    Mode m_mode;
    bool m_bDirect;  // memory file: no archive buffer
    std::vector<char> m_buf;
    size_t m_nBufPos = 0;   // next byte to read / write in m_buf
    size_t m_nBufLen = 0;   // valid bytes in m_buf (load)
};

// Reads one nested block from a loading archive and offers an archive over its bytes.
class CQelBlockReader
{
public:
    explicit CQelBlockReader(CQelArchive& parent);
    CQelArchive& Archive() { return *m_pArchive; }
    uint64_t BytesRemaining() const { return m_pArchive->BytesRemaining(); }
    // The block's bytes that were not consumed, for writing back what a reader did not know.
    QByteArray Tail() const;

private:
    CQelMemFile m_file;
    std::unique_ptr<CQelArchive> m_pArchive;
};

// Collects a nested block and writes it, with its length, into a storing archive.
class CQelBlockWriter
{
public:
    CQelBlockWriter();
    CQelArchive& Archive() { return *m_pArchive; }
    QByteArray Bytes();
    void WriteTo(CQelArchive& parent);

private:
    CQelMemFile m_file;
    std::unique_ptr<CQelArchive> m_pArchive;
};
