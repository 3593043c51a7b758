// WindowUnderTest: the real window Form1 with the real binding and
// libquarn.so, as the fault tests drive it in-process. The failure message is
// recorded instead of shown, so a test can press port buttons without a modal
// box in the way; everything else is the program's own.
#pragma once

#include "FormControls.h"
#include <Form1.h>
#include <Module1.h>

#include <QCheckBox>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <array>

class WindowUnderTest
{
  public:
    WindowUnderTest()
        : m_form(m_link,
                 [this](QWidget *, const QString &text, const QString &) { messages << text; })
    {
    }
    ~WindowUnderTest() { m_form.close(); }

    Form1 &form() { return m_form; }
    QTimer *timer() const { return FormControls::timer(m_form); }

    QCheckBox *indicator(int input) const { return FormControls::indicator(m_form, input); }

    // The window's load, and the full read it starts, which runs from the
    // event loop: whether the read was done in time.
    bool load()
    {
        m_form.load();
        return waitForRead();
    }
    // A port button, and the full read of a port that opens.
    void click(const char *button)
    {
        m_form.findChild<QPushButton *>(button)->click();
        static_cast<void>(waitForRead());
    }
    bool waitForRead()
    {
        return QTest::qWaitFor(
            [this] { return m_form.session().state() != kv17::PortSession::State::Reading; },
            10000);
    }

    // The inputs the indicators show as on.
    QList<int> shownOn() const { return FormControls::shownOn(m_form); }

    // What the indicators show, 1 for checked, input 0 first.
    std::array<int, 30> shown() const
    {
        std::array<int, 30> states{};
        for (int input = 0; input < 30; ++input)
            states[input] = indicator(input)->isChecked() ? 1 : 0;
        return states;
    }

    // Every failure message shown so far.
    QStringList messages;

  private:
    Module1 m_link{QUARN_LIBRARY_PATH};
    Form1 m_form;
};
