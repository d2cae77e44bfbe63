#pragma once
// The places already named while one report is made, by the spot asked for: a vehicle stops at
// the same few places again and again, and the tables of a report name the same stops again,
// so each spot is searched once. The answer is kept as it came, an empty one too (no place
// there). A scope makes a cache the one the segments' places go through on its own thread; a
// search on another thread never sees it.

#include <QPoint>
#include <QString>
#include <cstdint>
#include <cstring>
#include <unordered_map>

class CPlaceCache
{
public:
    // bRemember false: every spot is searched anew (what the places cost without the cache).
    explicit CPlaceCache(bool bRemember = true) : m_bRemember(bRemember) {}
    CPlaceCache(const CPlaceCache&) = delete;
    CPlaceCache& operator=(const CPlaceCache&) = delete;

    // The place of the spot (map point and position), from the cache or else from fnLookup,
    // whose answer is then kept.
    template <class Fn>
    QString Get(const QPoint& ptMap, float fLon, float fLat, Fn fnLookup)
    {
        const CKey key{ptMap.x(), ptMap.y(), Bits(fLon), Bits(fLat)};
        if (auto it = m_places.find(key); it != m_places.end())
        {
            ++m_nHits;
            return it->second;
        }
        ++m_nSearched;
        QString text = fnLookup();
        if (m_bRemember)
            m_places.emplace(key, text);
        return text;
    }
    // Searches made and answers taken from the cache.
    size_t Searched() const { return m_nSearched; }
    size_t Hits() const { return m_nHits; }

    // The cache of the innermost scope in force; null outside every scope.
    static CPlaceCache* Current() { return s_pCurrent; }

    // While it lives, the cache is the one in force; an outer scope's cache, which lives longer,
    // goes on serving.
    class CScope
    {
    public:
        explicit CScope(CPlaceCache& cache) : m_pOld(s_pCurrent)
        {
            if (!m_pOld)
                s_pCurrent = &cache;
        }
        ~CScope() { s_pCurrent = m_pOld; }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CPlaceCache* m_pOld;
    };

private:
    // The exact spot: two stops a metre apart may well lie nearest to different streets.
    struct CKey
    {
        int32_t x, y;
        uint32_t lon, lat;
        bool operator==(const CKey&) const = default;
    };
    struct CHash
    {
        size_t operator()(const CKey& k) const
        {
            uint64_t h = (uint64_t(uint32_t(k.x)) << 32) ^ uint32_t(k.y);
            h ^= ((uint64_t(k.lon) << 32) ^ k.lat) * 0x9E3779B97F4A7C15ull;
            return size_t(h ^ (h >> 29));
        }
    };
    static uint32_t Bits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }

    static inline thread_local CPlaceCache* s_pCurrent = nullptr;
    std::unordered_map<CKey, QString, CHash> m_places;
    bool m_bRemember;
    size_t m_nSearched = 0;
    size_t m_nHits = 0;
};
