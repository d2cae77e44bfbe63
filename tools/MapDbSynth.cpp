/*
 * Turns a SynthMapDb description into the bytes of a map database. PlanSynthMapDb first works out
 * sizes and offsets, and the header body is then filled from that plan, because it stores offsets
 * of parts that come after it. WriteSynthMapDb emits header, resource section and group blocks in
 * order without seeking, so the plan and the builders must agree on every size. Both the memory
 * and the file variant go through it.
 */
#include "MapDbSynth.h"

#include "core/Crc32.h"
#include "core/Rc5Crypter.h"

#include <QBuffer>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t c_block = 65536;
constexpr uint32_t c_plainHeader = 12;
constexpr uint32_t c_blockHeader = 16;

void Put32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

void Set32(char* p, uint32_t v)
{
    p[0] = char(v);
    p[1] = char(v >> 8);
    p[2] = char(v >> 16);
    p[3] = char(v >> 24);
}

uint64_t RoundUpToBlock(uint64_t n)
{
    return (n + c_block - 1) / c_block * c_block;
}

// Size of the header body's fields for a version, before padding.
uint64_t UnpaddedBodySize(const SynthMapDb& db)
{
    // 8 is the two table counts, 20 the five words after the tables. The sum must match what
    // BuildSynthHeaderBody appends: version 6 with empty tables and 11 object versions gives 28 +
    // 4 + 101 + 2048 + 4 = 2185.
    uint64_t n = 8 + 4 * uint64_t(db.table1.size()) + 4 * uint64_t(db.table2.size()) + 20;
    if (db.version >= 2)
        n += 4;
    if (db.version >= 3)
        n += 2 + 9 * uint64_t(db.objectVersions.size());
    if (db.version >= 4)
        n += db.bitmap.size();
    if (db.version >= 5)
        n += 4;
    return n;
}

uint32_t GroupBlockSize(const SynthGroup& g)
{
    if (g.blockSize)
        return g.blockSize;
    // An empty body counts as 65520 bytes, which with the header is exactly one block; a body of
    // 65521 bytes already needs two.
    const uint64_t body = g.body.isEmpty() ? c_block - c_blockHeader : uint64_t(g.body.size());
    return uint32_t(RoundUpToBlock(c_blockHeader + body));
}

}  // namespace

std::vector<SynthObjVer> SynthProgramObjectVersions()
{
    return {{2, 1, 28}, {3, 1, 67}, {5, 1, 29}, {7, 1, 29}, {8, 2, 33}, {9, 2, 63},
            {10, 1, 52}, {11, 1, 31}, {12, 4, 43}, {13, 2, 46}, {14, 1, 41}};
}

SynthLayout PlanSynthMapDb(const SynthMapDb& db)
{
    SynthLayout l;
    const uint64_t unpadded = UnpaddedBodySize(db);
    // Rounds down to 8 and adds 8, so at least one padding byte follows: 2185 becomes 2192 with 7,
    // and 2192 would become 2200 with 8.
    const uint64_t body = (unpadded & ~uint64_t(7)) + 8;
    l.bodySize = uint32_t(body);
    l.paddingBytes = uint32_t(body - unpadded);
    l.resourceOffset = c_plainHeader + l.bodySize;
    l.levelOffset = l.resourceOffset + db.layerPartSize;
    const uint32_t resourceSize = db.resource.isEmpty() ? db.resourceSize : uint32_t(db.resource.size());
    l.firstBlockOffset = uint32_t(RoundUpToBlock(uint64_t(l.resourceOffset) + resourceSize));
    uint64_t offset = l.firstBlockOffset;
    for (const SynthGroup& g : db.groups)
    {
        const uint32_t size = GroupBlockSize(g);
        l.groups.emplace_back(uint32_t(offset), size);
        offset += size;
    }
    l.fileSize = offset;
    return l;
}

QByteArray BuildSynthHeaderBody(const SynthMapDb& db, const SynthLayout& l)
{
    QByteArray out;
    Put32(out, uint32_t(db.table1.size()));
    Put32(out, uint32_t(db.table2.size()));
    for (uint32_t v : db.table1)
        Put32(out, v);
    for (uint32_t v : db.table2)
        Put32(out, v);
    Put32(out, db.value1);
    Put32(out, l.resourceOffset);
    Put32(out, l.levelOffset);
    Put32(out, db.blockUnit);
    Put32(out, l.firstBlockOffset);
    if (db.version >= 2)
        Put32(out, db.value2);
    if (db.version >= 3)
    {
        const uint16_t n = uint16_t(db.objectVersions.size());
        out.append(char(n)).append(char(n >> 8));
        for (const SynthObjVer& o : db.objectVersions)
        {
            out.append(char(o.kind));
            Put32(out, o.version);
            Put32(out, o.size);
        }
    }
    if (db.version >= 4)
        out.append(reinterpret_cast<const char*>(db.bitmap.data()), qsizetype(db.bitmap.size()));
    if (db.version >= 5)
        Put32(out, uint32_t(db.blockCount >= 0 ? db.blockCount : int32_t(l.fileSize / c_block)));
    // l must be planned from the same db, since the number of zeros is its body size less what was
    // appended.
    out.append(QByteArray(qsizetype(l.bodySize) - out.size(), '\0'));
    return out;
}

QByteArray SealSynthHeader(uint32_t version, QByteArray body, const CRc5Crypter& crypter)
{
    // Encipher first: the CRC covers the bytes as stored, so it can be tested without the key.
    crypter.EncryptBuffer(body.data(), int32_t(body.size()));
    uint32_t crc = 0;
    CalcCrc32(body.constData(), int32_t(body.size()), &crc);
    QByteArray out;
    Put32(out, uint32_t(body.size()));
    Put32(out, version);
    Put32(out, crc);
    return out + body;
}

QByteArray SynthPlaceholderResource(uint32_t size)
{
    static const char tag[] = "Synthetic map database: placeholder resource section. ";
    QByteArray out;
    out.reserve(qsizetype(size));
    while (uint32_t(out.size()) < size)
        out.append(tag, qsizetype(std::min<uint32_t>(sizeof tag - 1, size - uint32_t(out.size()))));
    return out;
}

QByteArray SynthPlaceholderBody(int groupIndex, uint32_t size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    uint32_t x = 2166136261u ^ uint32_t(groupIndex);
    for (uint32_t i = 0; i < size; ++i)
    {
        // The product wraps modulo 2^32. The top byte is taken because the low bits of such a
        // generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        out[qsizetype(i)] = char(x >> 24);
    }
    return out;
}

QByteArray BuildSynthGroupBlock(const SynthGroup& g, int groupIndex, const CRc5Crypter& crypter)
{
    const uint32_t size = GroupBlockSize(g);
    QByteArray block(qsizetype(size), '\0');
    if (size < c_blockHeader)
        return block;
    const QByteArray body = g.body.isEmpty() ? SynthPlaceholderBody(groupIndex, size - c_blockHeader) : g.body;
    // A body longer than the block is cut; a shorter one leaves the zeros set above.
    const uint32_t bodyLength = std::min<uint32_t>(uint32_t(body.size()), size - c_blockHeader);
    memcpy(block.data() + c_blockHeader, body.constData(), bodyLength);

    // Only what lies inside the block is enciphered.
    const uint64_t room = size - c_blockHeader;
    if (g.spanLength > 0 && g.spanOffset < room)
    {
        // With room for 65520 bytes, an offset of 65000 and a length of 1000 encipher the last
        // 520.
        const uint64_t length = std::min<uint64_t>(g.spanLength, room - g.spanOffset);
        crypter.EncryptBuffer(block.data() + c_blockHeader + g.spanOffset, int32_t(length));
    }

    uint32_t crc = 0;
    // Runs after the enciphering and over the whole rest of the block, zero fill included.
    CalcCrc32(block.constData() + c_blockHeader, int32_t(size - c_blockHeader), &crc);
    // A wrong CRC must not turn into 0, which stands for an untested block: if the XOR gives 0, 1
    // is stored, and that still differs from the right value 0x5A5A5A5A.
    if (g.crc == SynthGroup::crcZero)
        crc = 0;
    else if (g.crc == SynthGroup::crcWrong)
        crc = (crc ^ 0x5A5A5A5Au) ? crc ^ 0x5A5A5A5Au : 1;
    Set32(block.data(), crc);
    // Counts the header but not the zero fill: a 100-byte body stores 116.
    Set32(block.data() + 4, c_blockHeader + bodyLength);
    Set32(block.data() + 8, g.spanOffset);
    Set32(block.data() + 12, g.spanLength);
    return block;
}

bool WriteSynthMapDb(QIODevice& device, const SynthMapDb& db, const CRc5Crypter& crypter, SynthLayout* pLayout)
{
    const SynthLayout l = PlanSynthMapDb(db);
    // Handed out before the first write, so the caller has the plan even when writing fails.
    if (pLayout)
        *pLayout = l;
    auto write = [&device](const QByteArray& bytes) { return device.write(bytes) == bytes.size(); };

    if (!write(SealSynthHeader(db.version, BuildSynthHeaderBody(db, l), crypter)))
        return false;
    QByteArray resource = db.resource.isEmpty() ? SynthPlaceholderResource(db.resourceSize) : db.resource;
    // Fills the gap up to the first block, so that the groups land on their planned offsets.
    resource.append(QByteArray(qsizetype(l.firstBlockOffset - l.resourceOffset) - resource.size(), '\0'));
    if (!write(resource))
        return false;
    for (size_t i = 0; i < db.groups.size(); ++i)
        if (!write(BuildSynthGroupBlock(db.groups[i], int(i), crypter)))
            return false;
    return true;
}

QByteArray BuildSynthMapDb(const SynthMapDb& db, const CRc5Crypter& crypter, SynthLayout* pLayout)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    WriteSynthMapDb(buffer, db, crypter, pLayout);
    return out;
}

bool WriteSynthMapDbFile(const QString& path, const SynthMapDb& db, const CRc5Crypter& crypter, SynthLayout* pLayout,
                         QString* pError)
{
    // Until commit() the data sits in a temporary file, so on failure a file already at path keeps
    // its content.
    QSaveFile file(path);
    // A failed final flush must fail the write: commit() alone would still rename the file in.
    if (!file.open(QIODevice::WriteOnly) || !WriteSynthMapDb(file, db, crypter, pLayout) || !file.flush() ||
        !file.commit())
    {
        if (pError)
            *pError = file.errorString();
        return false;
    }
    return true;
}
