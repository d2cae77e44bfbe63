#pragma once
// The block cipher of the map database and the photos: RC5-32/12/16 with a whitening layer,
// and the string scramblers that store the vehicles' passwords.
//
// Keys and constants are installation settings, never part of the source: the settings layer
// hands them over once with SetCipherKeys before the crypters are used. They never go to the log.

#include <QByteArray>
#include <array>
#include <cstdint>

// A rolling key byte: k starts at nInitial and advances as k = (k mod nModulus) + nAddend
// (a modulus of 0 leaves k unreduced).
struct CRollingKey
{
    uint8_t nInitial = 0;
    uint8_t nModulus = 0;
    uint8_t nAddend = 0;
};

struct CCipherKeys
{
    std::array<uint8_t, 16> defaultKey{};  // map database, string scramblers
    std::array<uint8_t, 16> photoKey{};    // building photos
    uint32_t nWhitening0 = 0;              // XORed onto the first word of every block
    uint32_t nWhitening1 = 0;              // ... and onto the second
    CRollingKey fileKey;                   // bytes after the first 64 of an enciphered file
    CRollingKey stringKey;                 // string scramblers; every value must stay below 128
};

class CRc5Crypter
{
public:
    enum { KeyBytes = 16, Rounds = 12, TableWords = 2 * Rounds + 2 };

    // Takes the process's keys (GetCipherKeys) with their default key.
    CRc5Crypter();
    // Takes the given constants with their default key.
    explicit CRc5Crypter(const CCipherKeys& keys);
    CRc5Crypter(const CRc5Crypter&) = delete;
    CRc5Crypter& operator=(const CRc5Crypter&) = delete;
    ~CRc5Crypter();

    // Replaces the layer constants (whitening, rolling keys); the block key stays.
    void SetConstants(const CCipherKeys& keys);
    void SetKey(const uint8_t key[KeyBytes]);
    void SetKey(const std::array<uint8_t, 16>& key) { SetKey(key.data()); }
    void SetupKey();

    // One RC5 block (first word, second word), without whitening.
    void EncryptBlock(uint32_t block[2]) const;
    void DecryptBlock(uint32_t block[2]) const;
    // length / 8 whole blocks in place (nothing for a length below 8; the tail stays); the
    // blocks are enciphered, then whitened. Returns the number of blocks.
    int EncryptBuffer(void* data, int32_t length) const;
    int DecryptBuffer(void* data, int32_t length) const;

    // The padded scrambler pair for 7-bit texts: the result holds no byte below 32.
    QByteArray EncryptString(const QByteArray& text) const;
    QByteArray DecStr(const QByteArray& scrambled) const;
    // The plain pair for any bytes: same length, zero bytes possible.
    QByteArray EncryptStringNoPad(const QByteArray& text) const;
    QByteArray DecStrNoPad(const QByteArray& scrambled) const;

    const CRollingKey& FileKey() const { return m_fileKey; }

private:
    uint8_t m_key[KeyBytes] = {};
    uint32_t m_S[TableWords] = {};
    uint32_t m_nWhitening0 = 0;
    uint32_t m_nWhitening1 = 0;
    CRollingKey m_fileKey;
    CRollingKey m_stringKey;
};

// The next rolling key byte, (k mod modulus) + addend, in 8 bits.
uint8_t NextRollingKey(uint8_t k, const CRollingKey& key);

// Installs the installation's keys: both global crypters take the constants and the default
// key; the photo loader gives thePhotoCrypter the photo key itself.
void SetCipherKeys(const CCipherKeys& keys);
CCipherKeys GetCipherKeys();

extern CRc5Crypter theCrypter;       // map database and string scramblers
extern CRc5Crypter thePhotoCrypter;  // building photos
