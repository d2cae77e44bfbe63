#pragma once
// Shared set-up of the save and journal tests: a vehicle's data file laid down on disk with
// yesterday stored, and the records read back by their latitudes.

#include "RoverTestSupport.h"

#include "history/RoverJournal.h"

#include <vector>

namespace fixture {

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
