/*
 * Enciphers and deciphers buffers of 8-byte RC5 blocks and scrambles strings with a rolling XOR
 * key. SetKey expands the 16 key bytes into a table that the block methods only read; the buffer
 * methods add a whitening XOR outside the block cipher, and deciphering works in batches as wide
 * as the processor and the remaining length allow. The string methods use the string rolling key,
 * not the block table. The process's keys sit behind a mutex, but each crypter works on its own
 * copy, so SetCipherKeys also refreshes the two global crypters.
 */
#include "Rc5Crypter.h"

#include "ByteOrder.h"
#include "Log.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Start value and step of the table in SetupKey; data already enciphered depends on both.
constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

inline uint32_t Rotl(uint32_t x, uint32_t n)
{
    // Rotation counts are whole data words, of which only the low five bits matter.
    return std::rotl(x, int(n & 31));
}

inline uint32_t Rotr(uint32_t x, uint32_t n)
{
    return std::rotr(x, int(n & 31));
}

std::mutex g_keysMutex;

// A function-local static is built on first use, so the constructors of global crypters can
// already read it.
CCipherKeys& ProcessKeys()
{
    static CCipherKeys keys;
    return keys;
}

// The padded scramblers' key: reduced by 128 whenever it reaches 128.
inline uint8_t NextStringKey(uint8_t s, const CRollingKey& key)
{
    // With s, modulus and addend below 128 the sum stays below 256, so one subtraction is enough.
    // For example, s 90, modulus 100 and addend 50 give 140, then 12. The key thus never sets the
    // top bit, which the scramblers reserve for filler.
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
    // Maps 0..32767 onto 128..217, so a filler always has the top bit set.
    return uint8_t(128 + (217 - 128) * r / 32767);
}

} // namespace

uint8_t NextRollingKey(uint8_t k, const CRollingKey& key)
{
    // The sum wraps at 256: k 199 with modulus 200 and addend 100 gives 299, stored as 43.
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
    // Written through volatile pointers, since plain stores to a dying object could be optimised
    // away.
    for (size_t i = 0; i < sizeof m_key; ++i)
        p[i] = 0;
    // The expanded table is wiped too, because it alone is enough to decipher blocks.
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
    // The block methods read only m_S, so a new key has no effect until the table is rebuilt.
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
    // 78 steps pass over the 26 table words three times while cycling through the four key words.
    // A and B carry over from step to step, so the order of the two assignments is part of the
    // result.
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
        // Uses the A just computed, which is why DecryptBlock must undo B before A.
        B = Rotl(B ^ A, A) + m_S[2 * r + 1];
    }
    block[0] = A;
    block[1] = B;
}

void CRc5Crypter::DecryptBlock(uint32_t block[2]) const
{
    uint32_t A = block[0];
    uint32_t B = block[1];
    // Runs the table backwards: round 12 takes words 25 and 24, and words 0 and 1 come off last.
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
    // A length of 20 gives 2 blocks and leaves the last 4 bytes as they are; a negative length
    // gives none.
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

namespace {

// Blocks are independent and each round is one long chain of dependent operations: several
// blocks deciphered side by side keep the core busy (map blocks are megabytes). Both forms
// give the bytes of DecryptBlock with the whitening undone first.
#if defined(__x86_64__) && defined(__GNUC__)
#define ORVO_RC5_AVX2 1

__attribute__((target("avx2"))) inline __m256i RotrAvx2(__m256i x, __m256i n)
{
    // The vector shifts do not reduce their counts, so it is done here. For n = 0 the left shift
    // by 32 yields zero and x comes through unchanged.
    n = _mm256_and_si256(n, _mm256_set1_epi32(31));
    return _mm256_or_si256(_mm256_srlv_epi32(x, n), _mm256_sllv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(32), n)));
}

// Deciphers whole groups of eight blocks and returns how many blocks it did; the caller finishes
// the rest. It is compiled for AVX2 whatever the build's target, so it may run only after HasAvx2
// says yes.
__attribute__((target("avx2"))) int DecryptBlocksAvx2(uint8_t* p, int blocks, const uint32_t* S, int rounds,
                                                      uint32_t w0, uint32_t w1)
{
    // Memory holds A0 B0 A1 B1 and so on. This gathers the four A words in the low half and the
    // four B words in the high half; the 0x20 and 0x31 permutes then join the halves of two
    // registers into eight A and eight B words. The merge order restores the interleaving.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i merge = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i white0 = _mm256_set1_epi32(int(w0)), white1 = _mm256_set1_epi32(int(w1));
    int b = 0;
    for (; b + 8 <= blocks; b += 8)
    {
        uint8_t* q = p + 8 * b;
        const __m256i v0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), split);
        const __m256i v1 =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), split);
        __m256i A = _mm256_xor_si256(_mm256_permute2x128_si256(v0, v1, 0x20), white0);
        __m256i B = _mm256_xor_si256(_mm256_permute2x128_si256(v0, v1, 0x31), white1);
        for (int r = rounds; r >= 1; --r)
        {
            B = _mm256_xor_si256(RotrAvx2(_mm256_sub_epi32(B, _mm256_set1_epi32(int(S[2 * r + 1]))), A), A);
            A = _mm256_xor_si256(RotrAvx2(_mm256_sub_epi32(A, _mm256_set1_epi32(int(S[2 * r]))), B), B);
        }
        A = _mm256_sub_epi32(A, _mm256_set1_epi32(int(S[0])));
        B = _mm256_sub_epi32(B, _mm256_set1_epi32(int(S[1])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                            _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(A, B, 0x20), merge));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32),
                            _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(A, B, 0x31), merge));
    }
    return b;
}

bool HasAvx2()
{
    static const bool bHas = __builtin_cpu_supports("avx2");
    return bHas;
}
#endif

}  // namespace

// Each stage continues at block b where the previous one stopped. With AVX2, 23 blocks go as 16 in
// vectors, 4 side by side and 3 singly.
int CRc5Crypter::DecryptBuffer(void* data, int32_t length) const
{
    const int blocks = length > 0 ? length / 8 : 0;
    auto* p = static_cast<uint8_t*>(data);
    int b = 0;
#ifdef ORVO_RC5_AVX2
    if (blocks >= 8 && HasAvx2())
        b = DecryptBlocksAvx2(p, blocks, m_S, Rounds, m_nWhitening0, m_nWhitening1);
#endif
    for (; b + 4 <= blocks; b += 4)
    {
        uint8_t* q = p + 8 * b;
        uint32_t A0 = Load32(q) ^ m_nWhitening0, B0 = Load32(q + 4) ^ m_nWhitening1;
        uint32_t A1 = Load32(q + 8) ^ m_nWhitening0, B1 = Load32(q + 12) ^ m_nWhitening1;
        uint32_t A2 = Load32(q + 16) ^ m_nWhitening0, B2 = Load32(q + 20) ^ m_nWhitening1;
        uint32_t A3 = Load32(q + 24) ^ m_nWhitening0, B3 = Load32(q + 28) ^ m_nWhitening1;
        for (int r = Rounds; r >= 1; --r)
        {
            // All four blocks are in the same round, so they share its two table words.
            const uint32_t s1 = m_S[2 * r + 1], s0 = m_S[2 * r];
            B0 = Rotr(B0 - s1, A0) ^ A0;
            B1 = Rotr(B1 - s1, A1) ^ A1;
            B2 = Rotr(B2 - s1, A2) ^ A2;
            B3 = Rotr(B3 - s1, A3) ^ A3;
            A0 = Rotr(A0 - s0, B0) ^ B0;
            A1 = Rotr(A1 - s0, B1) ^ B1;
            A2 = Rotr(A2 - s0, B2) ^ B2;
            A3 = Rotr(A3 - s0, B3) ^ B3;
        }
        Store32(q, A0 - m_S[0]);
        Store32(q + 4, B0 - m_S[1]);
        Store32(q + 8, A1 - m_S[0]);
        Store32(q + 12, B1 - m_S[1]);
        Store32(q + 16, A2 - m_S[0]);
        Store32(q + 20, B2 - m_S[1]);
        Store32(q + 24, A3 - m_S[0]);
        Store32(q + 28, B3 - m_S[1]);
    }
    for (; b < blocks; ++b)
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
    // Worst case: a filler before every character.
    out.reserve(text.size() * 2);
    uint8_t s = m_stringKey.nInitial;
    for (char ch : text)
    {
        if (ch == 0)
            break;
        // With key 70, 'A' (65) gives 7, which is below 32, so a filler and 39 are written. DecStr
        // sees the filler's top bit, takes 39 - 32 = 7 and gets 65 back.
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
            // A filler with nothing after it ends the text; what was recovered so far is returned.
            if (++i >= n)
            {
                LogDebug("DecStr: i >= nLength\n");
                return out;
            }
            x = uint8_t(uint8_t(scrambled[i]) - 32) ^ s;
        }
        // Tests the recovered character, after any filler was resolved. Values outside 32..127 are
        // replaced, so a wrong character still takes one place and the key stays in step.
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
        // The key depends on the position alone, not on the data, so the same pass also deciphers.
        // It uses the full 8-bit sequence, so its output does not fit DecStr.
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
    // The global crypters hold copies made at construction and must be updated by hand; other
    // crypters keep their old keys. Every call also puts the default key back into
    // thePhotoCrypter, so the photo key has to be set again afterwards.
    theCrypter.SetConstants(keys);
    theCrypter.SetKey(keys.defaultKey);
    thePhotoCrypter.SetConstants(keys);
    thePhotoCrypter.SetKey(keys.defaultKey);
}

CCipherKeys GetCipherKeys()
{
    std::lock_guard<std::mutex> lock(g_keysMutex);
    // The copy is made while the lock is still held.
    return ProcessKeys();
}

// Both are constructed during static initialisation from the keys as they stand then, so
// SetCipherKeys has to run before their first use.
CRc5Crypter theCrypter;
CRc5Crypter thePhotoCrypter;
