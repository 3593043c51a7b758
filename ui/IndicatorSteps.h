// IndicatorSteps: the window's pace for the indicators. The engine tells each
// change as it happens; the window shows them at its Timer1 tick (and at the
// end of a connect), every step in order, so that a pulse shorter than a tick
// is still checked and unchecked, as the design's drain of the reports did.
// It keeps no state of the inputs: only the steps not yet shown, and past a
// bound, the fact that it has to look at the engine for all of them.
#pragma once

#include <IndicatorPanel.h>
#include <InputEvents.h>

#include <QObject>

#include <vector>

namespace kv17 {
class PortSession;
}

class IndicatorSteps final : public QObject
{
    Q_OBJECT

  public:
    // Beyond this many steps between two displays (a flood the window cannot
    // follow step by step anyway) the panel is shown what the engine knows
    // now, once.
    static constexpr size_t kMaxSteps = 8192;

    IndicatorSteps(const kv17::PortSession &session, IndicatorPanel &panel,
                   QObject *parent = nullptr);

    // Shows the panel every step since the last display, in order.
    void show();

  private:
    struct Step
    {
        int input; // -1: every input
        bool live; // a setLive, else a setChecked
        bool value;
    };

    void inputChanged(const kv17::InputChange &change);
    void linkEvent(const kv17::LinkEvent &event);
    void add(const Step &step);

    const kv17::PortSession &m_session;
    IndicatorPanel &m_panel;
    std::vector<Step> m_steps;
    bool m_overflowed = false;
};
