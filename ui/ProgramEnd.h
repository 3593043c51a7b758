// ProgramEnd: how kv17 ends, whatever windows are open. A stop request from
// outside (SIGTERM, SIGINT or SIGHUP, through TerminationSignals) or the close
// of the main window ends the whole program: a message box that is up goes,
// the main window closes (and with it the port, its line's settings put back
// and its lock file gone), the history window closes, the recording is
// finished (a VCD ends with its final time), and the event loop quits.
// Closing the history window alone ends nothing. Used by main().
#pragma once

#include <QObject>

class QWidget;

namespace kv17 {
class HistoryKeeper;
}

class ProgramEnd final : public QObject
{
    Q_OBJECT

  public:
    ProgramEnd(QWidget &mainWindow, kv17::HistoryKeeper &history, QObject *parent = nullptr);

    // A stop request: ends the program as the main window's close does.
    void end();
    // Whether a stop was requested (also one during the start-up, before
    // the event loop runs).
    bool stopRequested() const { return m_stopRequested; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void finish();

    QWidget &m_window;
    kv17::HistoryKeeper &m_history;
    bool m_stopRequested = false;
    bool m_finished = false;
};
