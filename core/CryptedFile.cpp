/*
 * Open either opens a plain disk file or, once a crypter is set, deciphers the whole file into a
 * memory copy. The other calls choose between the two on Deciphered(), so they follow whichever
 * one Open prepared. Nothing carries changes from the copy back to disk, which is why writing or
 * resizing it throws and Flush does nothing.
 */
#include "CryptedFile.h"

#include "Rc5Crypter.h"

#include <algorithm>
#include <cerrno>

CCryptedFile::~CCryptedFile() = default;

COpenResult CCryptedFile::Open(const QString& path, unsigned flags)
{
    Close();
    if (!m_pCrypter)
        return m_file.Open(path, flags);

    if (COpenResult r = m_file.Open(path, CQelDiskFile::modeRead); !r)
        return r;
    const CRollingKey& key = m_pCrypter->FileKey();
    // The rolling key lives outside the loop because it runs on from piece to piece; restarting it
    // for each one would garble what follows the first 1024 bytes.
    uint8_t k = key.nInitial;
    uint64_t total = 0;
    uint8_t piece[PieceBytes];
    try
    {
        for (bool first = true;; first = false)
        {
            const size_t n = m_file.Read(piece, sizeof piece);
            if (n == 0)
                break;
            size_t start = 0;
            if (first)
            {
                // A short first piece leaves its tail of under 8 bytes as it is; the file is
                // refused below anyway.
                m_pCrypter->DecryptBuffer(piece, int32_t(std::min<size_t>(n, HeadBytes)));
                // The XOR starts where the blocks end: of a 100-byte file, 64 bytes go through the
                // crypter and the last 36 through the rolling key, whose first value falls on byte
                // 64.
                start = std::min<size_t>(n, HeadBytes);
            }
            for (size_t i = start; i < n; ++i)
            {
                piece[i] ^= k;
                k = NextRollingKey(k, key);
            }
            m_memFile.Write(piece, n);
            total += n;
        }
    }
    catch (const CFileException& e)
    {
        Close();
        return e;
    }
    // Writing left the position at the end, so without this the caller's first Read would find
    // nothing.
    m_memFile.SeekToBegin();
    if (total < HeadBytes)
    {
        Close();
        return CFileException(CFileException::invalidFile, 0, path);
    }
    m_bLoaded = true;
    return {};
}

size_t CCryptedFile::Read(void* buf, size_t n)
{
    return Deciphered() ? m_memFile.Read(buf, n) : m_file.Read(buf, n);
}

void CCryptedFile::Write(const void* buf, size_t n)
{
    if (Deciphered())
        throw CFileException(CFileException::accessDenied, EBADF, GetFilePath());
    m_file.Write(buf, n);
}

uint64_t CCryptedFile::Seek(int64_t offset, SeekPosition from)
{
    return Deciphered() ? m_memFile.Seek(offset, from) : m_file.Seek(offset, from);
}

uint64_t CCryptedFile::GetPosition() const
{
    return Deciphered() ? m_memFile.GetPosition() : m_file.GetPosition();
}

uint64_t CCryptedFile::GetLength() const
{
    return Deciphered() ? m_memFile.GetLength() : m_file.GetLength();
}

void CCryptedFile::SetLength(uint64_t length)
{
    if (Deciphered())
        throw CFileException(CFileException::accessDenied, EBADF, GetFilePath());
    m_file.SetLength(length);
}

void CCryptedFile::Flush()
{
    if (!Deciphered())
        m_file.Flush();
}

void CCryptedFile::Close()
{
    m_file.Close();
    m_memFile.Detach();
    m_memFile.Attach(QByteArray(), PieceBytes);
    m_bLoaded = false;
}
