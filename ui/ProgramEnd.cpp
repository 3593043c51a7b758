#include "ProgramEnd.h"

#include <HistoryKeeper.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Message boxes and file dialogs may be up one above the other; a few at most.
constexpr int kMostModalsClosed = 8;

} // namespace

ProgramEnd::ProgramEnd(QWidget &mainWindow, kv17::HistoryKeeper &history, QObject *parent)
    : QObject(parent), m_window(mainWindow), m_history(history)
{
    m_window.installEventFilter(this);
}

void ProgramEnd::end()
{
    m_stopRequested = true;
    // The failure message may be up, even before the window is shown, or the
    // history's export dialog: each runs an event loop of its own.
    for (int closed = 0; closed < kMostModalsClosed; ++closed) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            break;
        modal->close();
    }
    m_window.close();
    finish();
}

bool ProgramEnd::eventFilter(QObject *watched, QEvent *event)
{
    // Whether the window accepted its close is known only once it has
    // handled it: looked at when the event loop is back.
    if (watched == &m_window && event->type() == QEvent::Close)
        QTimer::singleShot(0, this, [this] {
            if (!m_window.isVisible())
                finish();
        });
    return QObject::eventFilter(watched, event);
}

void ProgramEnd::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // The port is closed by now (the window's close): its event is the
    // recording's last before its end.
    m_history.closeWindow();
    m_history.recording().stop();
    QCoreApplication::quit();
}
