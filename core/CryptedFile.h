#pragma once
// A file that deciphers its whole content into memory when opened with a crypter: the first 64
// bytes are eight cipher blocks, every later byte is XORed with the file rolling key. Without
// a crypter it is a plain disk file. The building photos are read through it.

#include "QelFile.h"

class CRc5Crypter;

class CCryptedFile : public CQelFile
{
public:
    enum { HeadBytes = 64, PieceBytes = 1024 };

    CCryptedFile() = default;
    ~CCryptedFile() override;

    // Set before Open; the crypter must outlive the open file. Null makes a plain file.
    void SetCrypter(CRc5Crypter* pCrypter) { m_pCrypter = pCrypter; }
    CRc5Crypter* GetCrypter() const { return m_pCrypter; }

    // With a crypter the file is opened for reading whatever the flags and deciphered whole;
    // false when it cannot be opened or holds fewer than 64 bytes. Without one, a plain open.
    COpenResult Open(const QString& path, unsigned flags);

    // With a crypter these act on the deciphered copy, which is read-only.
    size_t Read(void* buf, size_t n) override;
    void Write(const void* buf, size_t n) override;
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    void SetLength(uint64_t length) override;
    void Flush() override;
    void Close() override;
    QString GetFilePath() const override { return m_file.GetFilePath(); }

private:
    bool Deciphered() const { return m_pCrypter && m_bLoaded; }

    CRc5Crypter* m_pCrypter = nullptr;  // not owned
    CQelDiskFile m_file;
    CQelMemFile m_memFile{PieceBytes};
    bool m_bLoaded = false;
};
