// HistoryKeeper: the history front end as the program sees it. It keeps the
// session's changes and link events in a ChangeHistory from the start, opens
// the history window on request (one window, made the first time), and
// runs the recording to a file. The composition root (main) feeds it the
// engine's events.
#pragma once

#include "ChangeHistory.h"
#include "HistoryWindow.h"
#include "Recording.h"

#include <QObject>
#include <QPointer>

namespace kv17 {

class InputNames;

class HistoryKeeper final : public QObject
{
    Q_OBJECT

  public:
    explicit HistoryKeeper(const InputNames *names,
                           size_t capacity = ChangeHistory::kDefaultCapacity,
                           QObject *parent = nullptr);
    ~HistoryKeeper() override;

    void add(const InputChange &change);
    void add(const LinkEvent &event);

    const ChangeHistory &history() const { return m_history; }
    Recording &recording() { return m_recording; }

    // Shows the history window, raised and active; made the first time.
    void showWindow();
    // Closes the window, if it was made.
    void closeWindow();
    // The window, if it was made.
    HistoryWindow *window() const { return m_window; }

  private:
    const InputNames *m_names;
    ChangeHistory m_history;
    Recording m_recording;
    QPointer<HistoryWindow> m_window;
};

} // namespace kv17
