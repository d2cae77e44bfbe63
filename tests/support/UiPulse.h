#pragma once
// The UI thread's pulse while a test waits for something that must not stall it: the ticks of a
// short timer, each with the time it came. The check is the longest silence, in proportion to
// the time looked at: a loaded machine, whose ticks come late and fewer, still passes, and a
// stall of most of that time does not.

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

class CUiPulse
{
public:
    static constexpr int c_nIntervalMs = 10;
    // The longest silence allowed: half the time looked at, and never less than this (a loaded
    // machine may hold any thread that long).
    static constexpr int c_nLeastQuietMs = 100;

    CUiPulse()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_ticks.push_back(m_clock.elapsed());
            if (m_fnTick)
                m_fnTick();
        });
    }
    CUiPulse(const CUiPulse&) = delete;
    CUiPulse& operator=(const CUiPulse&) = delete;

    // What the test does on each tick besides counting it.
    void OnTick(std::function<void()> fn) { m_fnTick = std::move(fn); }
    void Start()
    {
        m_ticks.clear();
        m_clock.start();
        m_timer.start(c_nIntervalMs);
    }
    void Stop() { m_timer.stop(); }
    // Milliseconds since Start.
    qint64 Now() const { return m_clock.elapsed(); }
    int Ticks(qint64 from, qint64 to) const
    {
        return int(std::count_if(m_ticks.begin(), m_ticks.end(), [&](qint64 t) { return t >= from && t < to; }));
    }
    // Whether the event loop kept its pulse from one moment to another: no stretch without a
    // tick (the ends of the time included) longer than half of it.
    testing::AssertionResult Steady(qint64 from, qint64 to) const
    {
        qint64 last = from, longest = 0;
        for (qint64 t : m_ticks)
            if (t >= from && t < to)
            {
                longest = std::max(longest, t - last);
                last = t;
            }
        longest = std::max(longest, to - last);
        const qint64 allowed = std::max<qint64>(c_nLeastQuietMs, (to - from) / 2);
        if (longest <= allowed)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no tick for " << longest << " ms between " << from << " ms and " << to
                                           << " ms (" << Ticks(from, to) << " ticks), at most " << allowed << " allowed";
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_ticks;
    std::function<void()> m_fnTick;
};
