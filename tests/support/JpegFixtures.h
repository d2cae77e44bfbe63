#pragma once
// JPEG fixtures made by Debian's cjpeg from synthetic pictures, and djpeg's decoding of them as
// the reference pixels (libjpeg-turbo-progs, installed by scripts/setup).

#include "core/Rc5Crypter.h"
#include "map/MapBitmap.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdint>

// Keys of the tests' own; nothing here is a value of the service.
inline CCipherKeys TestPhotoKeys()
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
    {
        keys.defaultKey[size_t(i)] = uint8_t(i * 17 + 3);
        keys.photoKey[size_t(i)] = uint8_t("Orvo-photo-test!"[i]);
    }
    keys.nWhitening0 = 0x13572468;
    keys.nWhitening1 = 0x0BADF00D;
    keys.fileKey = {0x5A, 251, 17};
    keys.stringKey = {0x21, 97, 13};
    return keys;
}

// Installs the given keys for its lifetime.
class ScopedCipherKeys
{
public:
    explicit ScopedCipherKeys(const CCipherKeys& keys) : m_old(GetCipherKeys()) { SetCipherKeys(keys); }
    ~ScopedCipherKeys() { SetCipherKeys(m_old); }

private:
    CCipherKeys m_old;
};

// Runs a tool to its end; true when it exited with one of the accepted codes.
inline bool RunTool(const QString& program, const QStringList& args, QString* pError, QList<int> okCodes = {0})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
    {
        *pError = program + QStringLiteral(" did not run (is libjpeg-turbo-progs installed?)");
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || !okCodes.contains(p.exitCode()))
    {
        *pError = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// A binary PPM (P6) or PGM (P5) of a pattern with edges, gradients and fine detail, so that
// every coefficient band of the JPEG carries something.
inline QByteArray MakePnm(int w, int h, bool bGrey)
{
    QByteArray out = QByteArray(bGrey ? "P5\n" : "P6\n") + QByteArray::number(w) + " " + QByteArray::number(h) + "\n255\n";
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 31);
            const int r = (x * 255 / std::max(1, w - 1) + n) & 0xFF;
            const int g = ((y * 255 / std::max(1, h - 1)) ^ (x & 8 ? 0x40 : 0)) & 0xFF;
            const int b = ((x + y) * 13 + ((x / 4 + y / 4) % 2) * 90) & 0xFF;
            if (bGrey)
                out += char((r + g + b) / 3);
            else
            {
                out += char(r);
                out += char(g);
                out += char(b);
            }
        }
    return out;
}

// Writes the picture, compresses it with cjpeg and its options into path.
inline bool MakeJpeg(const QString& path, int w, int h, bool bGrey, const QStringList& options, QString* pError)
{
    const QString pnm = path + (bGrey ? QStringLiteral(".pgm") : QStringLiteral(".ppm"));
    WriteFileBytes(pnm, MakePnm(w, h, bGrey));
    return RunTool(QStringLiteral("cjpeg"), options + QStringList{QStringLiteral("-outfile"), path, pnm}, pError);
}

struct CPpmPicture
{
    int w = 0;
    int h = 0;
    QByteArray rgb;  // w * h * 3 bytes, top row first
};

// djpeg's RGB output of a JPEG file (warnings, such as a premature end, accepted).
inline bool DjpegReference(const QString& jpegPath, CPpmPicture& out, QString* pError)
{
    const QString ppm = jpegPath + QStringLiteral(".ref.ppm");
    if (!RunTool(QStringLiteral("djpeg"), {QStringLiteral("-rgb"), QStringLiteral("-pnm"), QStringLiteral("-outfile"), ppm, jpegPath},
                 pError, {0, 2}))
        return false;
    const QByteArray data = ReadFileBytes(ppm);
    // "P6" w h 255, one white-space character, then the pixels.
    QList<QByteArray> fields;
    qsizetype pos = 0;
    while (fields.size() < 4 && pos < data.size())
    {
        while (pos < data.size() && QChar::isSpace(uchar(data[pos])))
            ++pos;
        const qsizetype start = pos;
        while (pos < data.size() && !QChar::isSpace(uchar(data[pos])))
            ++pos;
        fields.append(data.mid(start, pos - start));
    }
    if (fields.size() != 4 || fields[0] != "P6" || fields[3] != "255")
    {
        *pError = QStringLiteral("djpeg wrote no RGB PPM");
        return false;
    }
    out.w = fields[1].toInt();
    out.h = fields[2].toInt();
    out.rgb = data.mid(pos + 1);
    if (out.rgb.size() != qsizetype(out.w) * out.h * 3)
    {
        *pError = QStringLiteral("djpeg's PPM has the wrong size");
        return false;
    }
    return true;
}

// The bitmap holds exactly djpeg's pixels, in 24-bit B, G, R rows padded with zeros to 4 bytes.
inline void ExpectSamePixels(const CMapBitmap& bmp, const CPpmPicture& ref)
{
    ASSERT_EQ(bmp.GetWidth(), ref.w);
    ASSERT_EQ(bmp.GetHeight(), ref.h);
    ASSERT_EQ(bmp.GetBitCount(), 24);
    const int stride = (ref.w * 3 + 3) / 4 * 4;
    ASSERT_EQ(bmp.GetStride(), stride);
    ASSERT_EQ(bmp.GetInfo().bmiHeader.biSizeImage, uint32_t(stride * ref.h));
    const uint8_t* bits = bmp.GetBits();
    ASSERT_NE(bits, nullptr);
    int nDiffer = 0;
    for (int y = 0; y < ref.h; ++y)
    {
        const uint8_t* row = bits + size_t(y) * size_t(stride);
        for (int x = 0; x < ref.w; ++x)
        {
            const auto* p = reinterpret_cast<const uint8_t*>(ref.rgb.constData()) + (size_t(y) * size_t(ref.w) + size_t(x)) * 3;
            if (row[x * 3] != p[2] || row[x * 3 + 1] != p[1] || row[x * 3 + 2] != p[0])
                ++nDiffer;
        }
        for (int i = ref.w * 3; i < stride; ++i)
            if (row[i] != 0)
                ++nDiffer;
    }
    EXPECT_EQ(nDiffer, 0) << "pixels or padding bytes that differ from djpeg";
}

// The enciphered-file form of plain made with the crypter's own block cipher and the file
// rolling key (the photo service delivers its photos this way).
inline QByteArray EncipherPhoto(const QByteArray& plain, const CCipherKeys& keys)
{
    CRc5Crypter crypter(keys);
    crypter.SetKey(keys.photoKey);
    QByteArray out = plain;
    crypter.EncryptBuffer(out.data(), int32_t(std::min<qsizetype>(out.size(), 64)));
    uint8_t k = keys.fileKey.nInitial;
    for (qsizetype i = 64; i < out.size(); ++i)
    {
        out[i] = char(uint8_t(out[i]) ^ k);
        k = NextRollingKey(k, keys.fileKey);
    }
    return out;
}
