/*
 * Holds a bitmap with rows padded to four bytes, made blank by Create or read from a JPEG file by
 * LoadJpeg. For a JPEG, libjpeg pulls its input through callbacks that read a CQelFile, and a
 * fatal error jumps back into RunJpegDecode. The result gathers in a CDecodedJpeg and is swapped
 * into the bitmap only on success. GetPixel and SetPixel reach the rows through PixelAt, which
 * does the bounds checks for both.
 */
#include "MapBitmap.h"

#include "core/CryptedFile.h"
#include "core/Log.h"
#include "core/Rc5Crypter.h"

#include <QImageWriter>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// Symbolic names of libjpeg's message codes, in code order, for the log.
#define JMESSAGE(code, string) #code,
// jerror.h may be included again with JMESSAGE defined; it then expands to one entry per message,
// here the code's name.
const char* const c_jpegMessageNames[] = {
#include <jerror.h>
};
#undef JMESSAGE
static_assert(sizeof(c_jpegMessageNames) / sizeof(c_jpegMessageNames[0]) == JMSG_LASTMSGCODE,
              "one name per libjpeg message code");

const char* JpegMessageName(int code)
{
    return code >= 0 && code < int(JMSG_LASTMSGCODE) ? c_jpegMessageNames[code] : "JMSG_UNKNOWN";
}

// A fatal libjpeg error returns to the loader through jump; nothing with a destructor may be
// alive in the frames between (libjpeg's own and the source callbacks).
struct CJpegErrorMgr
{
    // pub must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnJpegMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LogMessage("%s: %s\n", JpegMessageName(cinfo->err->msg_code), text);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // libjpeg requires that error_exit does not return, so the message is logged before the jump.
    std::longjmp(reinterpret_cast<CJpegErrorMgr*>(cinfo->err)->jump, 1);
}

// Feeds libjpeg from the opened file object in pieces of 4096 bytes.
struct CJpegSource
{
    enum { BufferBytes = 4096 };

    // This too must stay first, because the callbacks cast cinfo->src to CJpegSource.
    jpeg_source_mgr pub;
    CQelFile* pFile;
    bool bStartOfFile;
    JOCTET buffer[BufferBytes];
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<CJpegSource*>(cinfo->src)->bStartOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<CJpegSource*>(cinfo->src);
    size_t n = 0;
    // A C++ exception must not travel through libjpeg's C frames. It is caught here and only
    // noted, so that the longjmp behind ERREXIT starts after the handler has been left.
    bool bFailed = false;
    try
    {
        n = src->pFile->Read(src->buffer, CJpegSource::BufferBytes);
    }
    catch (...)
    {
        bFailed = true;
    }
    if (bFailed)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0)
    {
        if (src->bStartOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A truncated picture still decodes: the rest is filled as libjpeg fills it.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker stands in for the missing data, so the decoder finishes instead
        // of asking for more.
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->bStartOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<CJpegSource*>(cinfo->src);
    if (count <= 0)
        return;
    // With 1000 bytes buffered, a skip of 5000 uses those up, refills, and moves 4000 into the new
    // buffer. The loop ends even past the end of the file, since a refill delivers at least two
    // bytes or jumps out.
    while (count > long(src->pub.bytes_in_buffer))
    {
        count -= long(src->pub.bytes_in_buffer);
        (*src->pub.fill_input_buffer)(cinfo);
    }
    src->pub.next_input_byte += size_t(count);
    src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// The decoded picture before it replaces the bitmap's.
struct CDecodedJpeg
{
    CBitmapInfoHeader header;
    std::vector<uint8_t> bits;
    int nStride = 0;
};

// Allocates the rows of a width x height picture of nBytesPerPixel; false when the size does
// not fit the limit or memory is short.
bool AllocateRows(std::vector<uint8_t>& bits, int& nStride, uint64_t width, uint64_t height, uint64_t nBytesPerPixel)
{
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, stored as 16.
    const uint64_t stride = (width * nBytesPerPixel + 3) & ~uint64_t(3);
    // With both sides below 2^31 and at most 4 bytes a pixel, stride * height stays below 2^64, so
    // the comparison with the limit cannot be fooled by wrapping.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        stride > uint64_t(CMapBitmap::c_nMaxImageBytes) || stride * height > CMapBitmap::c_nMaxImageBytes)
        return false;
    try
    {
        bits.assign(size_t(stride * height), 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    nStride = int(stride);
    return true;
}

// The decoding proper. Returns here through longjmp on a fatal libjpeg error, so it keeps no
// object with a destructor of its own; the caller owns cinfo, the managers and the result.
bool RunJpegDecode(jpeg_decompress_struct* cinfo, CJpegErrorMgr* err, CJpegSource* src, CDecodedJpeg* out)
{
    // This must precede the first libjpeg call, as even creating the decompressor can fail
    // fatally. After a jump setjmp returns 1, and the function leaves without reading locals that
    // were changed in between.
    if (setjmp(err->jump))
        return false;

    jpeg_create_decompress(cinfo);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    // An empty buffer makes libjpeg call FillInputBuffer as soon as it wants the first byte.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;

    jpeg_read_header(cinfo, TRUE);
    // Grey and colour pictures alike become three components.
    cinfo->out_color_space = JCS_RGB;
    // This yields the output size before decompression starts, so an oversized picture is refused
    // before the decoder sets up its working buffers.
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_components != 3 ||
        !AllocateRows(out->bits, out->nStride, cinfo->output_width, cinfo->output_height, 3))
    {
        LogMessage("JPEG picture of %u x %u pixels is refused\n", unsigned(cinfo->output_width),
                   unsigned(cinfo->output_height));
        return false;
    }

    jpeg_start_decompress(cinfo);
    // Starting the decoder works out the output size again. The copy loop relies on these values
    // fitting the rows already allocated, so they are compared once more.
    if (cinfo->output_components != 3 || uint64_t(cinfo->output_width) * 3 > uint64_t(out->nStride) ||
        uint64_t(cinfo->output_height) * uint64_t(out->nStride) > out->bits.size())
    {
        LogMessage("JPEG output does not match its header\n");
        return false;
    }
    // The row comes from libjpeg's image pool and is released with cinfo, also after a jump.
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 cinfo->output_width * 3, 1);
    while (cinfo->output_scanline < cinfo->output_height)
    {
        // jpeg_read_scanlines advances output_scanline, so the row number is taken before the
        // call.
        const JDIMENSION y = cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, row, 1) != 1)
        {
            LogMessage("JPEG decoder returned no scanline\n");  // the source never suspends
            return false;
        }
        uint8_t* dst = out->bits.data() + size_t(y) * size_t(out->nStride);
        const JSAMPLE* s = row[0];
        // libjpeg delivers red, green, blue; the bitmap stores blue first, so the sample 255, 0, 0
        // is written as 0, 0, 255.
        for (JDIMENSION x = 0; x < cinfo->output_width; ++x, s += 3, dst += 3)
        {
            dst[0] = uint8_t(s[2]);
            dst[1] = uint8_t(s[1]);
            dst[2] = uint8_t(s[0]);
        }
    }

    CBitmapInfoHeader& h = out->header;
    h.biSize = 40;
    h.biWidth = int32_t(cinfo->output_width);
    h.biHeight = int32_t(cinfo->output_height);
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = 0;
    h.biSizeImage = uint32_t(out->bits.size());
    h.biXPelsPerMeter = cinfo->X_density;  // as stored, not converted
    h.biYPelsPerMeter = cinfo->Y_density;
    h.biClrUsed = 0;
    h.biClrImportant = 0;

    // A fatal error here still makes the decode fail, although the rows are filled by then.
    jpeg_finish_decompress(cinfo);
    return true;
}

bool DecodeJpeg(CQelFile& file, CDecodedJpeg& out)
{
    jpeg_decompress_struct cinfo;
    // The zeroed struct lets jpeg_destroy_decompress run even when creation failed before anything
    // was allocated.
    std::memset(&cinfo, 0, sizeof cinfo);
    CJpegErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    CJpegSource src;
    src.pFile = &file;
    src.bStartOfFile = true;

    // The managers live in this frame, so they are still valid after a jump, and the decompressor
    // is destroyed on success and failure alike.
    const bool bOk = RunJpegDecode(&cinfo, &err, &src, &out);
    jpeg_destroy_decompress(&cinfo);
    return bOk;
}

}  // namespace

CMapBitmap::CMapBitmap() = default;

CMapBitmap::~CMapBitmap() = default;

// Returns a writable pointer from a const method so that GetPixel and SetPixel can share it. Null
// means the pixel lies outside the picture or the stored bytes.
uint8_t* CMapBitmap::PixelAt(int x, int y, int bytes) const
{
    const CBitmapInfoHeader& h = m_info.bmiHeader;
    if (m_bits.empty() || x < 0 || y < 0 || x >= h.biWidth || y >= h.biHeight)
        return nullptr;
    const size_t offset = size_t(y) * size_t(m_nStride) + size_t(x) * size_t(bytes);
    if (offset + size_t(bytes) > m_bits.size())
        return nullptr;
    return const_cast<uint8_t*>(m_bits.data()) + offset;
}

void CMapBitmap::GetPixel(int x, int y, uint32_t& argb) const
{
    // For a pixel outside the picture or another bit depth argb is left as it was, so the caller
    // should set it beforehand.
    switch (GetBitCount())
    {
    case 8:
        // The multiplication copies the grey value into the three channels: 0x80 becomes
        // 0xFF808080.
        if (const uint8_t* p = PixelAt(x, y, 1))
            argb = 0xFF000000u + uint32_t(p[0]) * 0x010101u;
        break;
    case 16:
        // Five bits a channel (x RRRRR GGGGG BBBBB), taken as the channel values themselves.
        if (const uint8_t* p = PixelAt(x, y, 2))
        {
            const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            // The channels are not stretched to 0..255: a pixel of 0x7FFF reads as 0xFF1F1F1F.
            argb = 0xFF000000u | ((v >> 10) & 0x1F) << 16 | ((v >> 5) & 0x1F) << 8 | (v & 0x1F);
        }
        break;
    case 24:
    case 32:
        if (const uint8_t* p = PixelAt(x, y, GetBitCount() / 8))
            argb = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
        break;
    default:
        break;
    }
}

void CMapBitmap::SetPixel(int x, int y, uint32_t argb)
{
    const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (GetBitCount())
    {
    case 8:
        // Grey is the plain average of the channels, so pure red 255, 0, 0 is stored as 85.
        if (uint8_t* p = PixelAt(x, y, 1))
            p[0] = uint8_t((r + g + b) / 3);
        break;
    case 16:
        if (uint8_t* p = PixelAt(x, y, 2))
        {
            // Only the low five bits of a channel are kept. Values that GetPixel returned, 0 to
            // 31, go back unchanged, while 0x21 becomes 1.
            const uint32_t v = (r & 0x1F) << 10 | (g & 0x1F) << 5 | (b & 0x1F);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        }
        break;
    case 24:
    case 32:
        // A 32-bit pixel keeps its fourth byte.
        if (uint8_t* p = PixelAt(x, y, GetBitCount() / 8))
        {
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
        }
        break;
    default:
        break;
    }
}

bool CMapBitmap::Create(int width, int height, int bitCount)
{
    if (width <= 0 || height <= 0 || (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32))
        return false;
    std::vector<uint8_t> bits;
    int nStride = 0;
    // The rows are allocated in locals first, so a refused size or short memory leaves the present
    // picture as it is.
    if (!AllocateRows(bits, nStride, uint64_t(width), uint64_t(height), uint64_t(bitCount / 8)))
        return false;
    CBitmapInfo info;
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = uint16_t(bitCount);
    info.bmiHeader.biSizeImage = uint32_t(bits.size());
    m_info = info;
    m_bits.swap(bits);
    m_nStride = nStride;
    return true;
}

bool CMapBitmap::LoadJpeg(const QString& path, bool bEnciphered)
{
    CCryptedFile file;
    if (bEnciphered)
    {
        // The photo key is set at each load: installing the process's keys again gives the
        // photo crypter the default key.
        thePhotoCrypter.SetKey(GetCipherKeys().photoKey);
        file.SetCrypter(&thePhotoCrypter);
    }
    // Only a failure to open is shown to the user; a failed decode is just logged.
    if (!file.Open(path, CQelDiskFile::modeRead))
    {
        LogMessage("Cannot open JPEG file %s\n", qUtf8Printable(path));
        ShowCoreMessageBox(QStringLiteral("Не могу открыть файл %1").arg(path));
        return false;
    }

    // A new picture replaces the old one only when it decoded completely.
    CDecodedJpeg decoded;
    const bool bOk = DecodeJpeg(file, decoded);
    // Closing comes before the result is looked at, so both outcomes close the file.
    file.Close();
    if (!bOk)
    {
        LogMessage("Cannot decode JPEG file %s\n", qUtf8Printable(path));
        return false;
    }
    m_info = CBitmapInfo();
    m_info.bmiHeader = decoded.header;
    // The old rows move into decoded and are freed with it on return.
    m_bits.swap(decoded.bits);
    m_nStride = decoded.nStride;
    return true;
}

QImage CMapBitmap::ToImage() const
{
    // Other depths give a null image, since the format below describes three bytes a pixel.
    if (GetBitCount() != 24 || m_bits.empty())
        return QImage();
    // The QImage constructor only wraps m_bits; copy() gives the result its own pixels, which
    // outlive the next load or this object. The stride is passed because rows may be padded.
    return QImage(m_bits.data(), GetWidth(), GetHeight(), m_nStride, QImage::Format_BGR888).copy();
}

// Finds the position of a MIME type in Qt's list of writable types, or -1. On a match pFormat, if
// given, receives the first format name of that type, or an empty array when there is none; on -1
// it is not touched.
int GetEncoderClsid(const QString& mimeType, QByteArray* pFormat)
{
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    for (int i = 0; i < types.size(); ++i)
    {
        if (QString::fromLatin1(types[i]) != mimeType)
            continue;
        if (pFormat)
        {
            const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(types[i]);
            *pFormat = formats.isEmpty() ? QByteArray() : formats.first();
        }
        return i;
    }
    return -1;
}
