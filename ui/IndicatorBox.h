// IndicatorBox: one indicator of the panel, a check box that only the program
// sets. The user can still reach it with the keyboard and assistive technology
// still reads its label and state, but no click, key or accessibility action
// changes what it shows: the module decides that, not the user.
#pragma once

#include <QCheckBox>

class IndicatorBox final : public QCheckBox
{
    Q_OBJECT

  public:
    using QCheckBox::QCheckBox;

    // The one way to change what the indicator shows.
    void showState(bool on)
    {
        m_on = on;
        setChecked(on);
    }

  protected:
    void nextCheckState() override {}

    // Catches the paths that bypass nextCheckState(), such as toggle().
    void checkStateSet() override
    {
        QCheckBox::checkStateSet();
        if (isChecked() != m_on)
            setChecked(m_on);
    }

  private:
    bool m_on = false;
};
