#pragma once
// Writes map databases (".ndb") of versions 1 to 6 in the stored format, with a key the caller
// chooses: the plain header, the enciphered header body with both tables, a resource section
// of placeholder bytes and group blocks with a CRC, a CRC of 0 or a wrong one, and enciphered
// spans. Written from the file format's own tables, independently of the program's reader, so
// that tests, benchmarks and the demo area get real files to open.
//
// Layout written: plain header (12 bytes), header body (its size padded to a multiple of 8
// with 1 to 8 zero bytes), resource section, zeros up to the first 65536 boundary, then the
// groups one after the other, each a whole number of 65536-byte blocks.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class CRc5Crypter;
class QIODevice;

struct SynthObjVer
{
    uint8_t kind = 0;
    uint32_t version = 0;
    uint32_t size = 0;
};

// The object record versions of the current program, in their stored order.
std::vector<SynthObjVer> SynthProgramObjectVersions();

struct SynthGroup
{
    enum Crc { crcRight, crcZero, crcWrong };

    // Bytes after the 16-byte block header, plain; empty: a pattern derived from the group's
    // index that fills the block.
    QByteArray body;
    // Block size with its header, a multiple of 65536; 0: the body rounded up (one block for
    // an empty body).
    uint32_t blockSize = 0;
    Crc crc = crcRight;
    // The enciphered span, counted from byte 16. Only the part inside the block is
    // enciphered; the header records the values as given, so damaged spans can be written.
    uint32_t spanOffset = 0;
    uint32_t spanLength = 0;
};

struct SynthMapDb
{
    uint32_t version = 6;
    std::vector<uint32_t> table1;
    std::vector<uint32_t> table2;
    uint32_t value1 = 0x6FFFF0;
    uint32_t value2 = 0;                                     // version 2 and later
    std::vector<SynthObjVer> objectVersions = SynthProgramObjectVersions();  // version 3 and later
    std::array<uint8_t, 2048> bitmap{};                      // version 4 and later; set bit = free
    int32_t blockCount = -1;                                 // version 5 and later; -1: file size / 65536
    uint32_t blockUnit = 65536;

    // Resource section: the given bytes, or placeholder bytes of resourceSize.
    QByteArray resource;
    uint32_t resourceSize = 8192;
    uint32_t layerPartSize = 1024;  // the level offset lies this far behind the resource offset

    std::vector<SynthGroup> groups;
};

struct SynthLayout
{
    uint32_t bodySize = 0;
    uint32_t paddingBytes = 0;
    uint32_t resourceOffset = 0;
    uint32_t levelOffset = 0;
    uint32_t firstBlockOffset = 0;
    std::vector<std::pair<uint32_t, uint32_t>> groups;  // offset and size of each block
    uint64_t fileSize = 0;
};

// Where everything goes, without writing.
SynthLayout PlanSynthMapDb(const SynthMapDb& db);

// The plain header body of db for the given layout, padded, not yet enciphered.
QByteArray BuildSynthHeaderBody(const SynthMapDb& db, const SynthLayout& layout);
// Plain header (body size, version, CRC of the enciphered body) followed by the enciphered
// body. The body is taken as given: a size that is not a multiple of 8 leaves its tail plain.
QByteArray SealSynthHeader(uint32_t version, QByteArray plainBody, const CRc5Crypter& crypter);

// The resource section's placeholder bytes and a group's placeholder body.
QByteArray SynthPlaceholderResource(uint32_t size);
QByteArray SynthPlaceholderBody(int groupIndex, uint32_t size);

// One whole group block as stored (header, body with its span enciphered, padding).
QByteArray BuildSynthGroupBlock(const SynthGroup& group, int groupIndex, const CRc5Crypter& crypter);

// Writes the whole file to the device; false when a write fails.
bool WriteSynthMapDb(QIODevice& device, const SynthMapDb& db, const CRc5Crypter& crypter,
                     SynthLayout* pLayout = nullptr);
QByteArray BuildSynthMapDb(const SynthMapDb& db, const CRc5Crypter& crypter, SynthLayout* pLayout = nullptr);
// Writes the file aside and renames it over path; false with an error text on failure.
bool WriteSynthMapDbFile(const QString& path, const SynthMapDb& db, const CRc5Crypter& crypter,
                         SynthLayout* pLayout = nullptr, QString* pError = nullptr);
