// IndicatorPanel: what the monitor logic needs of the 30 indicators. The
// window implements it with its check boxes; tests implement it with a log.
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
