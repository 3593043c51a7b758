// SignalSocket: turns POSIX signals that ask a program to stop (SIGTERM,
// SIGINT, SIGHUP ...) into a Qt signal on the thread that made it. The
// handler only writes one byte to a socket pair, the one thing that is safe
// there; received() follows in the event loop. One instance per process: the
// handler can reach nothing but it. Used by kv17's TerminationSignals and
// kv17d's StopSignals, each with its own list of signals.
#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace kv17 {

class SignalSocket final : public QObject
{
    Q_OBJECT

  public:
    // Handles each of `handled`; of those in `keptWhenIgnored`, one that this
    // process was started with ignored (nohup ignores SIGHUP, a shell ignores
    // SIGINT for a job in the background) stays ignored, as other programs
    // keep such a choice. The handlers go back to the default on destruction.
    explicit SignalSocket(std::initializer_list<int> handled,
                          std::initializer_list<int> keptWhenIgnored = {},
                          QObject *parent = nullptr);
    ~SignalSocket() override;

    // Whether the socket pair could be made (it can fail only for want of
    // descriptors); without it no signal is handled.
    bool active() const { return m_notifier != nullptr; }

  signals:
    void received();

  private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    std::vector<int> m_handled;
};

} // namespace kv17
