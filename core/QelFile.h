#pragma once
// Files of the byte layer: an abstract file, a disk file on POSIX descriptors and a growing
// memory file whose buffer can be detached and taken over.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// Raised by the files for failed opens, reads, writes and seeks.
class CFileException : public std::exception
{
public:
    enum Cause { none, genericException, fileNotFound, badPath, accessDenied, invalidFile, diskFull, endOfFile, badSeek };

    CFileException(Cause cause, int osError, QString fileName);
    const char* what() const noexcept override { return m_strWhat.c_str(); }
    QString GetErrorMessage() const;

    Cause m_cause;
    int m_lOsError;  // errno
    QString m_strFileName;

private:
    std::string m_strWhat;
};

// What an open gives back: true when the file is open, else the error that refused it.
class [[nodiscard]] COpenResult
{
public:
    COpenResult() = default;
    COpenResult(CFileException error) : m_error(std::move(error)) {}

    explicit operator bool() const { return !m_error; }
    // Only after a failed open.
    const CFileException& Error() const { return *m_error; }

private:
    std::optional<CFileException> m_error;
};

class CQelFile
{
public:
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CQelFile() = default;
    CQelFile(const CQelFile&) = delete;
    CQelFile& operator=(const CQelFile&) = delete;
    virtual ~CQelFile() = default;

    // Reads up to n bytes; returns how many were read (fewer only at the end of the file).
    virtual size_t Read(void* buf, size_t n) = 0;
    // Writes all n bytes or throws.
    virtual void Write(const void* buf, size_t n) = 0;
    virtual uint64_t Seek(int64_t offset, SeekPosition from) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual uint64_t GetLength() const = 0;
    virtual void SetLength(uint64_t length) = 0;
    virtual void Flush() {}
    virtual void Close() {}
    virtual QString GetFilePath() const { return QString(); }

    uint64_t SeekToBegin() { return Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    // Reads exactly n bytes or throws CFileException(endOfFile).
    void ReadExact(void* buf, size_t n);
};

class CQelDiskFile : public CQelFile
{
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,      // create, truncating unless modeNoTruncate
        modeNoTruncate = 0x2000,
        modeOwnerOnly = 0x4000,   // a created file gets mode 0600 (credentials)
        shareExclusive = 0x0010,  // accepted for compatibility; POSIX has no share modes
        typeBinary = 0x8000,
    };

    CQelDiskFile() = default;
    ~CQelDiskFile() override;

    // False with the error on failure; never throws.
    COpenResult Open(const QString& path, unsigned flags);
    // Throws CFileException on failure.
    void OpenOrThrow(const QString& path, unsigned flags);
    bool IsOpen() const { return m_fd >= 0; }

    size_t Read(void* buf, size_t n) override;
    void Write(const void* buf, size_t n) override;
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    void SetLength(uint64_t length) override;
    void Flush() override;  // fsync
    void Close() override;
    QString GetFilePath() const override { return m_strPath; }
    int Handle() const { return m_fd; }

private:
    [[noreturn]] void Throw(CFileException::Cause cause, int err) const;

    int m_fd = -1;
    QString m_strPath;
};

// A memory file over a QByteArray. Grows by nGrowBytes steps; a file attached with growth 0
// does not grow, and a write beyond its end fails.
class CQelMemFile : public CQelFile
{
public:
    explicit CQelMemFile(size_t nGrowBytes = 1024);
    explicit CQelMemFile(QByteArray data, size_t nGrowBytes = 0);

    void Attach(QByteArray data, size_t nGrowBytes = 0);
    // Takes the buffer away; the file is empty afterwards.
    QByteArray Detach();
    // The file's content (its logical length).
    QByteArray GetData() const { return m_data.left(qsizetype(m_nLength)); }
    const char* GetBuffer() const { return m_data.constData(); }

    size_t Read(void* buf, size_t n) override;
    void Write(const void* buf, size_t n) override;
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetPosition() const override { return m_nPosition; }
    uint64_t GetLength() const override { return m_nLength; }
    void SetLength(uint64_t length) override;

private:
    void Grow(uint64_t newLength);

    QByteArray m_data;
    uint64_t m_nLength = 0;
    uint64_t m_nPosition = 0;
    size_t m_nGrowBytes;
};
