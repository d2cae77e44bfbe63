#include "Rc5Crypter.h"

#include "Log.h"

#include <cstring>
#include <mutex>
#include <random>

namespace {

constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

inline uint32_t Rotl(uint32_t x, uint32_t n)
{
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

inline uint32_t Rotr(uint32_t x, uint32_t n)
{
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

inline uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::mutex g_keysMutex;

CCipherKeys& ProcessKeys()
{
    static CCipherKeys keys;
    return keys;
}

// The padded scramblers' key: reduced by 128 whenever it reaches 128.
inline uint8_t NextStringKey(uint8_t s, const CRollingKey& key)
{
    unsigned v = (key.nModulus ? s % key.nModulus : s) + key.nAddend;
    if (v >= 128)
        v -= 128;
    return uint8_t(v);
}

// Filler bytes only mark a shifted character; any generator will do, and the process's C
// generator is left alone.
uint8_t RandomFiller()
{
    thread_local std::minstd_rand gen{std::random_device{}()};
    const int r = int(gen() % 32768);
    return uint8_t(128 + (217 - 128) * r / 32767);
}

} // namespace

uint8_t NextRollingKey(uint8_t k, const CRollingKey& key)
{
    return uint8_t((key.nModulus ? k % key.nModulus : k) + key.nAddend);
}

CRc5Crypter::CRc5Crypter() : CRc5Crypter(GetCipherKeys()) {}

CRc5Crypter::CRc5Crypter(const CCipherKeys& keys)
{
    SetConstants(keys);
    SetKey(keys.defaultKey);
}

CRc5Crypter::~CRc5Crypter()
{
    // Key material does not outlive the object.
    volatile uint8_t* p = m_key;
    for (size_t i = 0; i < sizeof m_key; ++i)
        p[i] = 0;
    volatile uint32_t* s = m_S;
    for (size_t i = 0; i < TableWords; ++i)
        s[i] = 0;
}

void CRc5Crypter::SetConstants(const CCipherKeys& keys)
{
    m_nWhitening0 = keys.nWhitening0;
    m_nWhitening1 = keys.nWhitening1;
    m_fileKey = keys.fileKey;
    m_stringKey = keys.stringKey;
}

void CRc5Crypter::SetKey(const uint8_t key[KeyBytes])
{
    std::memcpy(m_key, key, KeyBytes);
    SetupKey();
}

void CRc5Crypter::SetupKey()
{
    uint32_t L[4];
    for (int i = 0; i < 4; ++i)
        L[i] = Load32(m_key + 4 * i);
    m_S[0] = kP32;
    for (int i = 1; i < TableWords; ++i)
        m_S[i] = m_S[i - 1] + kQ32;
    uint32_t A = 0, B = 0;
    int i = 0, j = 0;
    for (int k = 0; k < 3 * TableWords; ++k)
    {
        A = m_S[i] = Rotl(m_S[i] + A + B, 3);
        B = L[j] = Rotl(L[j] + A + B, A + B);
        i = (i + 1) % TableWords;
        j = (j + 1) % 4;
    }
}

void CRc5Crypter::EncryptBlock(uint32_t block[2]) const
{
    uint32_t A = block[0] + m_S[0];
    uint32_t B = block[1] + m_S[1];
    for (int r = 1; r <= Rounds; ++r)
    {
        A = Rotl(A ^ B, B) + m_S[2 * r];
        B = Rotl(B ^ A, A) + m_S[2 * r + 1];
    }
    block[0] = A;
    block[1] = B;
}

void CRc5Crypter::DecryptBlock(uint32_t block[2]) const
{
    uint32_t A = block[0];
    uint32_t B = block[1];
    for (int r = Rounds; r >= 1; --r)
    {
        B = Rotr(B - m_S[2 * r + 1], A) ^ A;
        A = Rotr(A - m_S[2 * r], B) ^ B;
    }
    block[0] = A - m_S[0];
    block[1] = B - m_S[1];
}

int CRc5Crypter::EncryptBuffer(void* data, int32_t length) const
{
    const int blocks = length > 0 ? length / 8 : 0;
    auto* p = static_cast<uint8_t*>(data);
    for (int b = 0; b < blocks; ++b)
    {
        uint32_t w[2] = {Load32(p + 8 * b), Load32(p + 8 * b + 4)};
        EncryptBlock(w);
        Store32(p + 8 * b, w[0] ^ m_nWhitening0);
        Store32(p + 8 * b + 4, w[1] ^ m_nWhitening1);
    }
    return blocks;
}

int CRc5Crypter::DecryptBuffer(void* data, int32_t length) const
{
    const int blocks = length > 0 ? length / 8 : 0;
    auto* p = static_cast<uint8_t*>(data);
    for (int b = 0; b < blocks; ++b)
    {
        uint32_t w[2] = {Load32(p + 8 * b) ^ m_nWhitening0, Load32(p + 8 * b + 4) ^ m_nWhitening1};
        DecryptBlock(w);
        Store32(p + 8 * b, w[0]);
        Store32(p + 8 * b + 4, w[1]);
    }
    return blocks;
}

QByteArray CRc5Crypter::EncryptString(const QByteArray& text) const
{
    QByteArray out;
    out.reserve(text.size() * 2);
    uint8_t s = m_stringKey.nInitial;
    for (char ch : text)
    {
        if (ch == 0)
            break;
        uint8_t x = uint8_t(ch) ^ s;
        if (x >= 128)
        {
            LogDebug("Wrong ASCII in EncryptString\n");
        }
        else if (x < 32)
        {
            x += 32;
            out += char(RandomFiller());
        }
        out += char(x);
        s = NextStringKey(s, m_stringKey);
    }
    return out;
}

QByteArray CRc5Crypter::DecStr(const QByteArray& scrambled) const
{
    QByteArray out;
    uint8_t s = m_stringKey.nInitial;
    qsizetype n = scrambled.indexOf('\0');
    if (n < 0)
        n = scrambled.size();
    for (qsizetype i = 0; i < n; ++i)
    {
        uint8_t x = uint8_t(scrambled[i]) ^ s;
        if (x >= 128)
        {
            if (++i >= n)
            {
                LogDebug("DecStr: i >= nLength\n");
                return out;
            }
            x = uint8_t(uint8_t(scrambled[i]) - 32) ^ s;
        }
        if (x >= 128)
        {
            LogDebug("DecStr: Wrong symbol > 128\n");
            x = '+';
        }
        else if (x < 32)
        {
            LogDebug("DecStr: Wrong symbol < 32\n");
            x = '-';
        }
        out += char(x);
        s = NextStringKey(s, m_stringKey);
    }
    return out;
}

QByteArray CRc5Crypter::EncryptStringNoPad(const QByteArray& text) const
{
    QByteArray out(text.size(), Qt::Uninitialized);
    uint8_t s = m_stringKey.nInitial;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        out[i] = char(uint8_t(text[i]) ^ s);
        s = NextRollingKey(s, m_stringKey);
    }
    return out;
}

QByteArray CRc5Crypter::DecStrNoPad(const QByteArray& scrambled) const
{
    // The same XOR stream undoes itself.
    return EncryptStringNoPad(scrambled);
}

void SetCipherKeys(const CCipherKeys& keys)
{
    {
        std::lock_guard<std::mutex> lock(g_keysMutex);
        ProcessKeys() = keys;
    }
    theCrypter.SetConstants(keys);
    theCrypter.SetKey(keys.defaultKey);
    thePhotoCrypter.SetConstants(keys);
    thePhotoCrypter.SetKey(keys.defaultKey);
}

CCipherKeys GetCipherKeys()
{
    std::lock_guard<std::mutex> lock(g_keysMutex);
    return ProcessKeys();
}

CRc5Crypter theCrypter;
CRc5Crypter thePhotoCrypter;
