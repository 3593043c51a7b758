// The window on a scripted link whose failure message is only recorded, for
// the window tests.
#pragma once

#include "FormControls.h"
#include "ScriptedLink.h"

#include <Form1.h>

#include <QAccessible>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

inline const QString kCom1 = "COM1:9600,N,8,1";

inline QStringList fullRead(const QString &port)
{
    return QStringList{"OPENCOM " + port} + fullReadCalls();
}

struct ShownMessage
{
    QString text;
    QString details;
    bool timerActiveMeanwhile;
};

struct Fixture
{
    QStringList log;
    ScriptedLink link{log};
    QList<ShownMessage> messages;
    // Runs while the message is up, as the user or a tool might act then.
    std::function<void()> whileMessageShown;
    Form1 form{link, [this](QWidget *, const QString &text, const QString &details) {
                   messages << ShownMessage{text, details, timer()->isActive()};
                   if (whileMessageShown)
                       whileMessageShown();
               }};

    QTimer *timer() const { return FormControls::timer(form); }
    QCheckBox *indicator(int input) const { return FormControls::indicator(form, input); }
    QPushButton *button(int port) const
    {
        return form.findChild<QPushButton *>(QStringLiteral("CommandCOM%1").arg(port));
    }
    QList<int> shownOn() const { return FormControls::shownOn(form); }
    // The inputs whose indicators pass for current: enabled to assistive
    // technology, which is what the greyed look stands for.
    QList<int> liveInputs() const
    {
        QList<int> live;
        for (int input = 0; input < 30; ++input)
            if (!QAccessible::queryAccessibleInterface(indicator(input))->state().disabled)
                live << input;
        return live;
    }
    // Four bytes: the module's answers to the four queries, -1 for a query
    // it leaves unanswered. Fewer: bytes on the line.
    void replies(const QList<int> &bytes)
    {
        for (int byte : bytes) {
            if (bytes.size() == 4)
                link.answers.push_back(static_cast<int16_t>(byte));
            else
                link.incoming.push_back(static_cast<int16_t>(byte));
        }
    }
};

inline QList<int> inputRange(int first, int last)
{
    QList<int> inputs;
    for (int input = first; input <= last; ++input)
        inputs << input;
    return inputs;
}
