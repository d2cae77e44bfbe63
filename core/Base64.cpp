/*
 * Turns bytes into Base64, hexadecimal and GUID text, and Base64 back into bytes. Encoder and
 * decoder share one alphabet string, which ReverseTable inverts on the first decode, so the two
 * directions cannot drift apart. The decoder collects its whole result in memory before it touches
 * dst. That table is the only state kept between calls.
 */
#include "Base64.h"

#include "Log.h"

#include <array>
#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineChars = 72;

std::array<int8_t, 256> ReverseTable()
{
    // Signed entries leave room for -1 as the mark of a byte outside the alphabet, beside the
    // values 0 to 63.
    std::array<int8_t, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[uint8_t(kAlphabet[i])] = int8_t(i);
    return table;
}

} // namespace

bool Base64Encode(const void* bytes, uint32_t count, QString& out, const QString& prefix, const QString& suffix)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    QByteArray text;
    text.reserve(qsizetype(count / 3 + 2) * 4 + qsizetype(count / 54) + 4);
    uint32_t i = 0;
    int lineChars = 0;
    // i never passes count, so the subtraction cannot wrap, as i + 3 could near the top of
    // uint32_t.
    for (; count - i >= 3; i += 3)
    {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
        lineChars += 4;
        // A full line breaks only while a full group still follows.
        if (lineChars >= kLineChars && count - (i + 3) >= 3)
        {
            text += '\n';
            lineChars = 0;
        }
    }
    // Ends the last full line, which the loop leaves unbroken: 54 bytes give 72 characters and one
    // "\n", 55 bytes the same plus a padded line. Empty input gives a lone "\n".
    text += '\n';
    const uint32_t rest = count - i;
    if (rest == 1)
    {
        const uint32_t v = uint32_t(p[i]) << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += "==\n";
    }
    else if (rest == 2)
    {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += "=\n";
    }
    out = prefix + QString::fromLatin1(text) + suffix;
    return true;
}

bool Base64Decode(CQelFile& src, CQelFile& dst)
{
    static const std::array<int8_t, 256> table = ReverseTable();
    const uint64_t length = src.GetLength();
    const uint64_t position = src.GetPosition();
    // A position at or past the end counts as no input; the plain difference would wrap to a huge
    // size.
    const size_t n = position < length ? size_t(length - position) : 0;
    std::vector<uint8_t> in(n);
    const size_t got = src.Read(in.data(), n);
    std::vector<uint8_t> decoded;
    decoded.reserve(got / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < got; ++i)
    {
        const uint8_t c = in[i];
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        if (c == '=')
            break;
        const int v = table[c];
        if (v < 0)
        {
            LogMessage("Bad base64 character encountered\n");
            return false;
        }
        // acc holds the bits not yet written out, at most 6 between rounds. "TWE=" runs 19, 22, 4:
        // 12 bits 1238 give byte 77 and keep 6, then 10 bits 388 give byte 97, so the result is
        // "Ma".
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            decoded.push_back(uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (!decoded.empty())
        dst.Write(decoded.data(), decoded.size());
    return true;
}

void BytesToHex(const void* bytes, size_t count, QString& out)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    QByteArray text(qsizetype(count * 2), Qt::Uninitialized);
    for (size_t i = 0; i < count; ++i)
    {
        text[qsizetype(2 * i)] = digits[p[i] >> 4];
        text[qsizetype(2 * i + 1)] = digits[p[i] & 15];
    }
    out = QString::fromLatin1(text);
}

void MemFileToHex(CQelMemFile& file, QString& out)
{
    // The text must be built before Attach, which may take the bytes out of data.
    QByteArray data = file.Detach();
    BytesToHex(data.constData(), size_t(data.size()), out);
    file.Attach(std::move(data), 0);
}

QString GuidToString(const GUID& guid)
{
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1),
                             unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                             guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}
