#pragma once
// The bytes of a data file's redo journal ("<data file>.jnl", RoverJournal.h) and of a folder's
// round journal, beside the data file's own (RoverFileFormat.h). All numbers are little-endian.
//
// Head, at byte 0, in a sector of its own (kHeadSize bytes, zeros after the fields):
//   0  u32 magic "OVJ2" (kHeadMagic)   4  u32 generation   8  u32 CRC-32C of bytes 0..7
// Records from byte kHeadSize on, each a head of kRecordHead2 bytes and the payload:
//   0  u32 magic "OVRJ" (kMagic)   4  u32 payload length   8  u32 CRC-32C of bytes 12.. to the
//   end of the payload   12 u32 generation   16 u32 sequence number (0, 1, ... in the generation)
// Payload: u64 device and u64 inode of the data file, u32 the data file's length after the save,
//   u32 count of ranges, then per range u32 position, u32 length and the bytes.
// Behind the records, zeros or what is left of earlier generations up to the file's end.
// Round journal ("round.jnl", one per folder, shared by the data files saved in a round): the
//   same head with magic "OVRR" (kRoundHeadMagic), then records of the same layout with the data
//   file's name (u32 length, UTF-8 bytes) before the payload; a record without ranges voids the
//   file's records before it. One left by an orderly exit ends with a close mark behind its last
//   record: a record head with magic "OVRK" (kKeptMagic), payload length 0, the CRC-32C of bytes
//   12..19, the generation and the next sequence number. A reader that does not know the mark
//   stops there as at any record that is not whole.
// Earlier layout, still replayed: no head; records from byte 0, each u32 magic "OVRJ", u32
//   payload length, u32 CRC-32 of the payload (kRecordHead bytes), then the same payload.
//
// A replay takes the records that follow the head in sequence with its generation and a
// matching CRC; the first that does not ends the journal (a torn last append, or what is left of
// an earlier generation). A head that is not whole means no record: heads are written only once
// the records before them are in the flushed data file. A record of another inode is never
// applied, nor any when the data file is longer than every record made it.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace roverjournal {

constexpr uint32_t kMagic = 0x4A52564F;       // "OVRJ": a record
constexpr uint32_t kHeadMagic = 0x324A564F;   // "OVJ2": the head of a journal reused in place
constexpr uint32_t kRecordHead = 12;          // magic, payload length, CRC (the earlier layout)
constexpr uint32_t kRecordHead2 = 20;         // and generation, sequence number
constexpr uint64_t kHeadSize = 512;           // the head's own sector; records follow
constexpr uint32_t kPayloadHead = 24;         // device, inode, length, count of ranges; then the ranges
constexpr uint32_t kRoundHeadMagic = 0x5252564F;  // "OVRR": the head of a folder's round journal
constexpr uint32_t kKeptMagic = 0x4B52564F;       // "OVRK": a round journal kept at an orderly exit
constexpr uint64_t kMaxJournal = 256u << 20;  // more is not a journal this program wrote

// Where a data file's journal and a folder's round journal lie.
inline QString JournalPath(const QString& strDataPath) { return strDataPath + QStringLiteral(".jnl"); }
inline QString RoundJournalPath(const QString& strFolder) { return strFolder + QStringLiteral("/round.jnl"); }

}  // namespace roverjournal

// One range of a record: the bytes written at nPos of the data file.
struct CRoverWrite
{
    uint64_t nPos = 0;
    QByteArray bytes;
};
