/*
 * Builds the GIS request packets, seals them with a checksum and moves them and their replies
 * through an archive. The item count sets the header's length, and the checksum is computed last,
 * when a packet is written, because a later change to a field would make it stale. Requests with a
 * variable number of items keep them in a vector beside a fixed part, and both are summed and
 * written as separate blocks.
 */
#include "GisPacket.h"

#include "core/Cp1251.h"
#include "core/QelArchive.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Adds the bytes as little-endian 16-bit words, an odd last byte counting as a low byte: 01 02 03
// gives 0x0201 + 0x03 = 0x0204. Carries gather in the upper half for GisChecksum to fold; 32 bits
// hold them for any block within the 16-bit packet length.
uint32_t OnesSum(const void* data, size_t size)
{
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
    if (i < size)
        sum += p[i];
    return sum;
}

// The rest of the field is filled with zeros. A text that fills the field or is longer is cut to
// its size and has no terminating zero.
void CopyText(char* field, size_t fieldSize, const QString& text)
{
    QByteArray bytes = Cp1251Encode(text);
    std::memset(field, 0, fieldSize);
    std::memcpy(field, bytes.constData(), std::min<size_t>(fieldSize, size_t(bytes.size())));
}

uint16_t CheckedLength(size_t fixedSize, int itemCount, size_t itemSize)
{
    // Computed in size_t, so a too long packet is seen here instead of wrapping in the 16-bit
    // field.
    size_t length = fixedSize + size_t(itemCount) * itemSize;
    if (length > 0xFFFF)
        throw std::length_error("GIS packet longer than its 16-bit length field");
    return uint16_t(length);
}

}  // namespace

// Each part is paired into words from its own first byte, so the result equals that of the joined
// bytes only if every part before the last has an even size.
uint16_t GisChecksum(std::initializer_list<GisBytes> parts)
{
    uint32_t sum = 0;
    for (const GisBytes& part : parts)
        sum += OnesSum(part.data, part.size);
    // The first fold can carry again, hence the second: 0x1FFFF becomes 0x10000, then 1, and the
    // result is 0xFFFE.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum &= 0xFFFF;
    // The complement of 0xFFFF would be 0; returning 0xFFFF instead means the checksum is never 0.
    return sum == 0xFFFF ? uint16_t(0xFFFF) : uint16_t(~sum & 0xFFFF);
}

// ---------------------------------------------------------------------------------------------

CGisLoginRequest::CGisLoginRequest()
{
    m_header.m_byType = GIS_PACKET_LOGIN;
    m_header.m_wLength = sizeof(CGisLoginRequest);
}

void CGisLoginRequest::SetItemCount(uint8_t n)
{
    if (n > c_nMaxItems)
        throw std::out_of_range("a login request holds at most 30 items");
    m_byItemCount = n;
    // The length covers only the items in use, and Write and SetChecksum go by it, so unused items
    // at the end of the array are neither sent nor summed.
    m_header.m_wLength = uint16_t(c_nFixedSize + 8 * n);
}

void CGisLoginRequest::SetChecksum()
{
    // The field lies within the summed bytes; without the zero an earlier checksum would enter the
    // new one.
    m_header.m_wChecksum = 0;
    m_header.m_wChecksum = GisChecksum({{this, std::min<size_t>(m_header.m_wLength, sizeof(*this))}});
}

void CGisLoginRequest::Write(CQelArchive& ar)
{
    SetChecksum();
    ar.Write(this, std::min<size_t>(m_header.m_wLength, sizeof(*this)));
}

void CGisLoginReply::Read(CQelArchive& ar)
{
    if (ar.Read(this, sizeof(*this)) != sizeof(*this))
        throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("MemFile"));
}

// ---------------------------------------------------------------------------------------------

CGisPasswordRequest::CGisPasswordRequest()
{
    m_header.m_byType = GIS_PACKET_PASSWORD;
    m_header.m_wLength = c_nSize;
}

void CGisPasswordRequest::SetNewPassword(const QString& password)
{
    CopyText(m_szNewPassword, sizeof(m_szNewPassword), password);
}

void CGisPasswordRequest::SetChecksum()
{
    m_header.m_wChecksum = 0;
    m_header.m_wChecksum = GisChecksum({{this, sizeof(*this)}});
}

void CGisPasswordRequest::Write(CQelArchive& ar)
{
    SetChecksum();
    ar.Write(this, sizeof(*this));
}

// A short read is no exception here, unlike in CGisLoginReply::Read; the caller must compare the
// returned count with the size.
size_t CGisPasswordRequest::Read(CQelArchive& ar)
{
    return ar.Read(this, sizeof(*this));
}

// ---------------------------------------------------------------------------------------------

CGisClientLogRequest::CGisClientLogRequest()
{
    m_header.m_byType = GIS_PACKET_CLIENT_LOG;
    m_header.m_wLength = c_nFixedSize;
}

void CGisClientLogRequest::SetCounts(int16_t nVehicles, int16_t nPhones)
{
    if (nVehicles < 0 || nPhones < 0)
        throw std::invalid_argument("negative item count");
    // The length is checked before the counts and items change, so a refused size leaves the
    // packet as it was.
    m_header.m_wLength = CheckedLength(c_nFixedSize, nVehicles + nPhones, sizeof(CGisLoginItem));
    m_nVehicles = nVehicles;
    m_nPhones = nPhones;
    // Replaces all items with fresh ones, so the counts must be set before the items are filled.
    m_items.assign(size_t(nVehicles + nPhones), CGisLoginItem());
}

void CGisClientLogRequest::SetClientText(const QString& text)
{
    CopyText(m_szClient, sizeof(m_szClient), text);
}

void CGisClientLogRequest::SetChecksum()
{
    // This field is part of the fixed block that is summed and written, so it is set to a constant
    // zero.
    m_dwItemBlock = 0;
    m_header.m_wChecksum = 0;
    // The reference to the base limits the sum to the packet's fixed part; the object itself also
    // holds the vector, whose internals must not go out.
    const CGisClientLogFixed& fixed = *this;
    m_header.m_wChecksum = GisChecksum(
        {{&fixed, sizeof(fixed)}, {m_items.data(), m_items.size() * sizeof(CGisLoginItem)}});
}

void CGisClientLogRequest::Write(CQelArchive& ar)
{
    SetChecksum();
    const CGisClientLogFixed& fixed = *this;
    ar.Write(&fixed, sizeof(fixed));
    ar.Write(m_items.data(), m_items.size() * sizeof(CGisLoginItem));
}

// ---------------------------------------------------------------------------------------------

void CGisClientLogReply::Read(CQelArchive& ar, const CGisClientLogRequest* pRequest)
{
    // Reset first, so no earlier answer survives. A reply that ends early is not an error: it
    // leaves zero counts and m_bHasStatus false. Negative counts, or counts other than the
    // request's, raise an exception.
    m_status.clear();
    m_flags.clear();
    m_bHasStatus = false;
    CGisClientLogReplyFixed& fixed = *this;
    bool bComplete = ar.Read(&fixed, sizeof(fixed)) == sizeof(fixed);
    if (bComplete)
    {
        if (m_nVehicles < 0 || m_nPhones < 0)
            throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative counts in the client-log reply"));
        if (pRequest && (m_nVehicles != pRequest->m_nVehicles || m_nPhones != pRequest->m_nPhones))
            throw CArchiveException(CArchiveException::badIndex, QStringLiteral("client-log reply counts differ from the request"));
        size_t n = size_t(m_nVehicles) + size_t(m_nPhones);
        // Read into locals, so a reply cut off within the arrays leaves both members empty. All
        // status bytes come first, then all 4-byte flags; two 16-bit counts keep n at 65534 or
        // less.
        std::vector<uint8_t> status(n);
        std::vector<uint32_t> flags(n);
        bComplete = ar.Read(status.data(), n) == n && ar.Read(flags.data(), 4 * n) == 4 * n;
        if (bComplete)
        {
            m_status = std::move(status);
            m_flags = std::move(flags);
            m_bHasStatus = true;
            return;
        }
    }
    m_nVehicles = 0;
    m_nPhones = 0;
}

// ---------------------------------------------------------------------------------------------

CGisMapRequest::CGisMapRequest(uint8_t byRequest)
{
    m_header.m_byType = GIS_PACKET_MAP_REQUEST;
    m_header.m_wLength = c_nFixedSize;
    m_byRequest = byRequest;
}

void CGisMapRequest::SetCounts(int16_t nVehicles, int16_t nPhones)
{
    if (nVehicles < 0 || nPhones < 0)
        throw std::invalid_argument("negative item count");
    m_header.m_wLength = CheckedLength(c_nFixedSize, nVehicles + nPhones, sizeof(CGisMapRequestItem));
    m_nVehicles = nVehicles;
    m_nPhones = nPhones;
    m_items.assign(size_t(nVehicles + nPhones), CGisMapRequestItem());
}

void CGisMapRequest::SetChecksum()
{
    m_dwItemBlock = 0;
    m_header.m_wChecksum = 0;
    const CGisMapRequestFixed& fixed = *this;
    m_header.m_wChecksum = GisChecksum(
        {{&fixed, sizeof(fixed)}, {m_items.data(), m_items.size() * sizeof(CGisMapRequestItem)}});
}

void CGisMapRequest::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        SetChecksum();
        // The header goes as one block and the rest field by field. m_dwItemBlock is not written,
        // and being zero it adds nothing to the checksum.
        ar.Write(&m_header, sizeof(m_header));
        ar << m_byRequest << m_wRequest << m_nVehicles << m_nPhones;
        for (const CGisMapRequestItem& item : m_items)
            ar << item.dwId << item.dwLastTime << item.dwLastFuelTime;
        return;
    }
    ar.ReadExact(&m_header, sizeof(m_header));
    // Locals hold the values until the counts are accepted, so a refused request has changed only
    // m_header.
    uint8_t byRequest;
    uint16_t wRequest;
    int16_t nVehicles, nPhones;
    ar >> byRequest >> wRequest >> nVehicles >> nPhones;
    if (nVehicles < 0 || nPhones < 0)
        throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative counts in a map request"));
    size_t n = size_t(nVehicles) + size_t(nPhones);
    // Checked against the archive before the items are allocated, since the count comes from the
    // data.
    ar.CheckCount(n, sizeof(CGisMapRequestItem));
    m_byRequest = byRequest;
    m_wRequest = wRequest;
    m_nVehicles = nVehicles;
    m_nPhones = nPhones;
    m_dwItemBlock = 0;
    m_items.assign(n, CGisMapRequestItem());
    for (CGisMapRequestItem& item : m_items)
        ar >> item.dwId >> item.dwLastTime >> item.dwLastFuelTime;
}
