#pragma once
// Shared set-up of the save and journal tests: a vehicle's data file laid down on disk with
// yesterday stored, and the records read back by their latitudes.

#include "support/RoverTestSupport.h"

#include "core/Crc32.h"
#include "history/RoverJournal.h"

#include <cstring>
#include <vector>

namespace fixture {

// The journal's layout, read and written here from its description, not by the journal's code.
// Reused in place: a head of 512 bytes (u32 "OVJ2", u32 generation, u32 CRC-32C of those eight
// bytes), then records: u32 "OVRJ", u32 payload length, u32 CRC-32C of the rest of the record,
// u32 generation, u32 sequence number; payload u64 device, u64 inode, u32 the file's length
// after the save, u32 count of ranges, then position, length and bytes of each. The earlier
// layout: records from byte 0 with the 12-byte head (magic, payload length, CRC of the payload).
constexpr qsizetype kJournalHead = 512;

inline uint32_t U32(const QByteArray& b, qsizetype at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

template <typename T> void PutLE(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// CRC-32C from its definition, a byte at a time.
inline uint32_t Crc(const char* p, qsizetype n)
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < n; ++i)
        c = table[(c ^ uint8_t(p[i])) & 0xFF] ^ (c >> 8);
    return ~c;
}

// The earlier layout's CRC-32 (zlib's).
inline uint32_t OldCrc(const char* p, qsizetype n)
{
    uint32_t crc = 0;
    CalcCrc32(p, int32_t(n), &crc);
    return crc;
}

struct Piece
{
    qsizetype pos;
    QByteArray bytes;
};

struct JournalRecord
{
    uint32_t gen = 0;
    uint32_t seq = 0;
    QByteArray payload;  // device, inode, length, ranges
    qsizetype at = 0;    // where the record starts in the journal it was read from
    qsizetype end = 0;   // and where it ends

    std::vector<Piece> Writes() const
    {
        std::vector<Piece> writes;
        const uint32_t n = U32(payload, 20);
        qsizetype r = 24;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t pos = U32(payload, r), len = U32(payload, r + 4);
            writes.push_back({qsizetype(pos), payload.mid(r + 8, qsizetype(len))});
            r += 8 + qsizetype(len);
        }
        return writes;
    }
};

// The records of a journal reused in place that follow its head in sequence (what a replay
// takes); the head's generation into *pGen.
inline std::vector<JournalRecord> JournalRecords(const QByteArray& journal, uint32_t* pGen = nullptr)
{
    std::vector<JournalRecord> records;
    if (journal.size() < kJournalHead || U32(journal, 0) != 0x324A564F || Crc(journal.constData(), 8) != U32(journal, 8))
        return records;
    const uint32_t gen = U32(journal, 4);
    if (pGen)
        *pGen = gen;
    qsizetype p = kJournalHead;
    while (p + 20 <= journal.size() && U32(journal, p) == 0x4A52564F)
    {
        const qsizetype end = p + 20 + qsizetype(U32(journal, p + 4));
        if (end > journal.size() || U32(journal, p + 12) != gen || U32(journal, p + 16) != uint32_t(records.size()) ||
            Crc(journal.constData() + p + 12, end - p - 12) != U32(journal, p + 8))
            break;
        records.push_back({gen, U32(journal, p + 16), journal.mid(p + 20, end - p - 20), p, end});
        p = end;
    }
    return records;
}

// Where the last record a replay takes ends (the head's end when there is none).
inline qsizetype JournalEnd(const QByteArray& journal)
{
    const std::vector<JournalRecord> records = JournalRecords(journal);
    return records.empty() ? kJournalHead : records.back().end;
}

// A journal reused in place: the head of generation gen, then the records with the generation
// and sequence number each carries.
inline QByteArray JournalBytes(uint32_t gen, const std::vector<JournalRecord>& records)
{
    QByteArray out;
    PutLE<uint32_t>(out, 0x324A564F);
    PutLE<uint32_t>(out, gen);
    PutLE<uint32_t>(out, Crc(out.constData(), 8));
    out.append(kJournalHead - out.size(), '\0');
    for (const JournalRecord& r : records)
    {
        QByteArray rest;
        PutLE<uint32_t>(rest, r.gen);
        PutLE<uint32_t>(rest, r.seq);
        rest.append(r.payload);
        PutLE<uint32_t>(out, 0x4A52564F);
        PutLE<uint32_t>(out, uint32_t(r.payload.size()));
        PutLE<uint32_t>(out, Crc(rest.constData(), rest.size()));
        out.append(rest);
    }
    return out;
}

// The same records in the layout of the version before: what it may leave behind at a crash.
inline QByteArray OldJournalBytes(const std::vector<JournalRecord>& records)
{
    QByteArray out;
    for (const JournalRecord& r : records)
    {
        PutLE<uint32_t>(out, 0x4A52564F);
        PutLE<uint32_t>(out, uint32_t(r.payload.size()));
        PutLE<uint32_t>(out, OldCrc(r.payload.constData(), r.payload.size()));
        out.append(r.payload);
    }
    return out;
}

// Each write cut in two halves: a power cut may leave any page of an unflushed write on disk.
inline std::vector<Piece> Halves(const std::vector<Piece>& writes)
{
    std::vector<Piece> pieces;
    for (const Piece& w : writes)
    {
        const qsizetype half = w.bytes.size() / 2;
        if (half > 0)
            pieces.push_back({w.pos, w.bytes.left(half)});
        pieces.push_back({w.pos + half, w.bytes.mid(half)});
    }
    return pieces;
}

// The file with the pieces of `mask` written on it (a gap before a written piece reads zeros);
// bGrown: the file's new length reached the disk without its bytes.
inline QByteArray Apply(QByteArray file, const std::vector<Piece>& pieces, uint32_t mask, bool bGrown, qsizetype nGrown)
{
    if (bGrown && file.size() < nGrown)
        file.append(QByteArray(nGrown - file.size(), '\0'));
    for (size_t i = 0; i < pieces.size(); ++i)
        if (mask & (1u << i))
        {
            const Piece& w = pieces[i];
            if (file.size() < w.pos + w.bytes.size())
                file.append(QByteArray(w.pos + w.bytes.size() - file.size(), '\0'));
            file.replace(w.pos, w.bytes.size(), w.bytes);
        }
    return file;
}

// The tests store a counter in each record's latitude: the records read back, in order.
inline std::vector<int32_t> Lats(const std::vector<CEpochFullData>& records)
{
    std::vector<int32_t> lats;
    for (const CEpochFullData& e : records)
        lats.push_back(e.lat);
    return lats;
}

} // namespace fixture

// Vehicle 1234's file: calendar days around m_now, today in slot 200; yesterday holds one
// record (latitude 1) and one fuel sample.
class RoverJournalFixture : public RoverTest
{
protected:
    int32_t m_now = fixture::LocalTime(2024, 3, 15, 12);
    fixture::File m_file;
    QByteArray m_f0;  // the file as laid down, before any save

    void SetUp() override
    {
        RoverTest::SetUp();
        m_file.id = 1234;
        m_file.entries = fixture::CalendarSlots(m_now, 200, 400);
        m_file.entries[199].block =
            fixture::Block(2, {{m_file.entries[199].t0 + 60, 1, 1}}, {{m_file.entries[199].t0 + 30, 7}});
        m_f0 = fixture::Write(m_file);
        WriteFileBytes(FilePath(), m_f0);
    }
    int32_t Day(int slot = 200) const { return m_file.entries[size_t(slot)].t0; }
    QString Journal(int32_t id = 1234) const { return CRoverJournal::JournalPath(FilePath(id)); }
};
