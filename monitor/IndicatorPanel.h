// IndicatorPanel: what is shown of the 30 indicators. The window implements it
// with its check boxes and feeds it at its own pace (IndicatorSteps); the
// monitor logic can set one directly, as tests and the benchmark do.
#pragma once

class IndicatorPanel
{
  public:
    virtual ~IndicatorPanel() = default;

    // Shows input `input` (0 to 29) as on or off.
    virtual void setChecked(int input, bool checked) = 0;

    // Shows whether what input `input` shows comes from a live link (the
    // module answered for it, or reported it) or is only the last state known.
    virtual void setLive(int input, bool live) = 0;
};
