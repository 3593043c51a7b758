// IndicatorBox: one indicator of the panel, a check box that only the program
// sets. The user can still reach it with the keyboard and assistive technology
// still reads its label and state, but no click, key or accessibility action
// changes what it shows: the module decides that, not the user.
//
// An indicator whose state does not come from a live link (nothing read yet,
// a failed connect, a lost link, a group the module did not answer for) is
// drawn greyed, as a disabled check box is, and reads as not enabled to
// assistive technology; unlike a disabled one it stays in the tab order.
#pragma once

#include <QCheckBox>

class IndicatorBox final : public QCheckBox
{
    Q_OBJECT

  public:
    explicit IndicatorBox(const QString &text, QWidget *parent = nullptr);

    // The one way to change what the indicator shows.
    void showState(bool on)
    {
        m_on = on;
        setChecked(on);
    }

    // Whether the state shown comes from a live link; starts false.
    void setLive(bool live);
    bool isLive() const { return m_live; }

  protected:
    void nextCheckState() override {}

    // Catches the paths that bypass nextCheckState(), such as toggle().
    void checkStateSet() override
    {
        QCheckBox::checkStateSet();
        if (isChecked() != m_on)
            setChecked(m_on);
    }

    void paintEvent(QPaintEvent *event) override;

  private:
    bool m_on = false;
    bool m_live = false;
};
