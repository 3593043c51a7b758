/*
 * Each change or link event is first appended to the in-memory history and then handed to the
 * recording. The one history window over that history is made when it is first shown.
 */
#include "HistoryKeeper.h"

#include "HistoryWindow.h"

namespace kv17 {

HistoryKeeper::HistoryKeeper(const InputNames *names, size_t capacity, QObject *parent)
    : QObject(parent), m_names(names), m_history(capacity), m_recording(names)
{
}

HistoryKeeper::~HistoryKeeper()
{
    // The window has no parent, so the keeper deletes it; the QPointer is null if the window was
    // already destroyed.
    delete m_window;
}

void HistoryKeeper::add(const InputChange &change)
{
    m_history.append(change);
    m_recording.record(change);
}

void HistoryKeeper::add(const LinkEvent &event)
{
    m_history.append(event);
    m_recording.record(event);
}

void HistoryKeeper::showWindow()
{
    if (m_window == nullptr)
        m_window = new HistoryWindow(m_history, m_names);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HistoryKeeper::closeWindow()
{
    if (m_window != nullptr)
        m_window->close();
}

} // namespace kv17
