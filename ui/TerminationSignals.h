// TerminationSignals: turns SIGHUP, SIGTERM and SIGINT into a Qt signal on the
// window thread, so that a stop from outside (the terminal that started kv17
// closing, a run script, a test, Ctrl+C) ends kv17 the normal way, whatever
// windows are open (ProgramEnd): the port is closed, its line's settings are
// put back and its lock file goes, and a recording is finished.
// The handler only writes one byte to a socket pair; everything else happens
// in the event loop. On Windows the stop requests are a console's Ctrl+C,
// Ctrl+Break and close, when kv17 runs in one (a window's close and the end
// of the user's session reach the window itself); a console's close waits in
// its handler, a few seconds at most, until this object is destroyed at the
// end of main, since Windows ends the process once it returns. Each platform's part is in
// a file of its own (TerminationSignalsPosix.cpp, TerminationSignalsWindows.cpp).
// Used by main(), once there is a QApplication.
#pragma once

#include <QObject>

class TerminationSignals final : public QObject
{
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void received();

  private:
    void drain();

    // What watches for the requests, when anything does.
    QObject *m_watch = nullptr;
};
