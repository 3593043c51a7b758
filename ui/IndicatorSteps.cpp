#include "IndicatorSteps.h"

#include <PortSession.h>

IndicatorSteps::IndicatorSteps(const kv17::PortSession &session, IndicatorPanel &panel,
                               QObject *parent)
    : QObject(parent), m_session(session), m_panel(panel)
{
    connect(&session, &kv17::PortSession::inputChanged, this, &IndicatorSteps::inputChanged);
    connect(&session, &kv17::PortSession::linkEvent, this, &IndicatorSteps::linkEvent);
}

void IndicatorSteps::inputChanged(const kv17::InputChange &change)
{
    add(Step{change.input, false, change.on});
    // The module just told it: whatever was stale about it is current now.
    add(Step{change.input, true, true});
}

void IndicatorSteps::linkEvent(const kv17::LinkEvent &event)
{
    // Every event ends what was known, a connect included: its full read's
    // changes follow it and make current what the module answered.
    (void)event;
    add(Step{-1, true, false});
}

void IndicatorSteps::add(const Step &step)
{
    if (m_overflowed)
        return;
    if (m_steps.size() >= kMaxSteps) {
        m_steps.clear();
        m_overflowed = true;
        return;
    }
    m_steps.push_back(step);
}

void IndicatorSteps::show()
{
    if (m_overflowed) {
        for (int input = 0; input < kv17::kInputCount; ++input) {
            const kv17::InputSnapshot now = m_session.snapshot(input);
            m_panel.setChecked(input, now.lastOn);
            m_panel.setLive(input, m_session.linkLive() && now.value != kv17::InputValue::Unknown);
        }
        m_overflowed = false;
        return;
    }
    // Steps shown may add none (the panel calls back into nothing here).
    const std::vector<Step> steps = std::move(m_steps);
    m_steps.clear();
    for (const Step &step : steps) {
        if (step.input < 0) {
            for (int input = 0; input < kv17::kInputCount; ++input)
                m_panel.setLive(input, step.value);
        } else if (step.live) {
            m_panel.setLive(step.input, step.value);
        } else {
            m_panel.setChecked(step.input, step.value);
        }
    }
}
