// LoopProbe: how long the event loop is held at a time, for the tests and the
// benchmark that watch it while the full read runs. A timer of 1 ms: the
// longest gap between two of its timeouts is the longest the loop was held.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class LoopProbe
{
  public:
    LoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }

    void start()
    {
        m_last = 0;
        m_longest = 0;
        m_clock.start();
        m_timer.start(1);
    }
    // The time since start, in ms.
    double elapsed() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e6; }
    // Stops, and returns the longest hold in ms.
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};
