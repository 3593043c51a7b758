// TerminationSignals: turns SIGTERM and SIGINT into a Qt signal on the window
// thread, so that a stop from outside (a run script, a test, Ctrl+C) closes
// the window the normal way and the port is closed. The handler only writes
// one byte to a socket pair; everything else happens in the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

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

    QSocketNotifier *m_notifier = nullptr;
};
