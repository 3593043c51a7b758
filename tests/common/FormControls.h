// The window's controls by their object names, and what the indicators show,
// for the tests that drive Form1.
#pragma once

#include <QCheckBox>
#include <QList>
#include <QTimer>
#include <QWidget>

namespace FormControls {

inline QCheckBox *indicator(const QWidget &form, int input)
{
    return form.findChild<QCheckBox *>(QStringLiteral("Check1_%1").arg(input));
}

inline QTimer *timer(const QWidget &form)
{
    return form.findChild<QTimer *>("Timer1");
}

// The inputs the indicators show as on, in input order.
inline QList<int> shownOn(const QWidget &form)
{
    QList<int> on;
    for (int input = 0; input < 30; ++input)
        if (indicator(form, input)->isChecked())
            on << input;
    return on;
}

} // namespace FormControls
