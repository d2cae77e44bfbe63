#pragma once

// An open-addressed index of entries kept elsewhere (in a vector, by position): a slot holds half
// of an entry's 64-bit hash and its position + 1 (0: empty). Small and flat, so that a look-up
// touches one slot and the entry it names; doubled past half full, emptied whole.

#include <cstddef>
#include <cstdint>
#include <vector>

class CHashSlots
{
public:
    // The position of the entry with this hash that same(position) accepts, or -1.
    template <class Same>
    long Find(uint64_t nHash, const Same& same) const
    {
        if (m_slots.empty())
            return -1;
        const uint32_t h = uint32_t(nHash >> 32);
        const size_t nMask = m_slots.size() - 1;
        for (size_t i = h & nMask; m_slots[i].nIndex != 0; i = (i + 1) & nMask)
            if (m_slots[i].nHash == h && same(size_t(m_slots[i].nIndex - 1)))
                return long(m_slots[i].nIndex - 1);
        return -1;
    }

    // Indexes the entry at nPosition (not indexed yet) under its hash.
    void Add(uint64_t nHash, size_t nPosition)
    {
        if ((m_nUsed + 1) * 2 > m_slots.size())
            Grow();
        Put(uint32_t(nHash >> 32), uint32_t(nPosition + 1));
        ++m_nUsed;
    }

    void Clear()
    {
        m_slots.clear();
        m_nUsed = 0;
    }

private:
    struct CSlot
    {
        uint32_t nHash = 0;
        uint32_t nIndex = 0;
    };

    void Put(uint32_t h, uint32_t nIndex)
    {
        const size_t nMask = m_slots.size() - 1;
        size_t i = h & nMask;
        while (m_slots[i].nIndex != 0)
            i = (i + 1) & nMask;
        m_slots[i] = {h, nIndex};
    }

    void Grow()
    {
        std::vector<CSlot> old;
        old.swap(m_slots);
        m_slots.resize(old.empty() ? 256 : old.size() * 2);
        for (const CSlot& s : old)
            if (s.nIndex != 0)
                Put(s.nHash, s.nIndex);
    }

    std::vector<CSlot> m_slots;
    size_t m_nUsed = 0;
};
