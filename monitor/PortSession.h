// PortSession: the life of one port, for every front end. It runs the connect
// sequence (OPENCOM, then the full read), takes the module's state reports as
// their bytes arrive and stamps them then, finds a lost link, closes the port,
// and, when asked, waits for a lost port's device to come back and keeps
// trying it until it opens. It keeps the one truth of the 30 inputs (on, off
// or unknown, with the last state known and the event that set it) and tells
// every change of it as events: one InputChange for each change it applies and
// one LinkEvent for each thing that happens to the link. No widgets: the
// window, the history and kv17d render what it says, each at its own pace, and
// a program with no window can run one.
//
// Bytes are taken when the port's descriptor (PORTHANDLE) becomes readable,
// so the stamps are those of arrival and an idle line costs nothing; tick()
// takes whatever is left and looks at the link, and a front end calls it at
// its own cadence (the window's Timer1). The full read after a connect runs
// from the event loop in the same way, its waits on timers, so that no front
// end stands still while a silent module is asked.
#pragma once

#include "InputEvents.h"
#include "InputMonitor.h"
#include "PortWatch.h"

#include <SerialLink.h>

#include <QObject>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace kv17 {

class PortSession final : public QObject, private InputMonitor::Listener
{
    Q_OBJECT

  public:
    enum class State {
        NotConnected,     // no port open: before the first connect, after a failed one, closed
        Reading,          // a port is open and the full read runs
        Connected,        // a port is open, its full read done and its link live
        Lost,             // the link was lost and the port closed; nobody waits for it
        WaitingForDevice, // lost, and waiting for the port's device to come back
    };

    // How often the wait looks for the device: cheap, and no busy loop.
    static constexpr std::chrono::milliseconds kDeviceCheckInterval{1000};
    // A device that is back but did not open (a driver, or ModemManager,
    // still probing it; another program holding it) is tried again this
    // often for as long as the wait goes on.
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    explicit PortSession(SerialLink &link, QObject *parent = nullptr);
    // The same with the clock that bounds drains and waits; tests pass their own.
    PortSession(SerialLink &link, InputMonitor::Clock clock, QObject *parent = nullptr);
    ~PortSession() override;

    // The connect sequence on port (0 to 3): CLOSECOM first when closeFirst
    // (a port button; start-up has none), OPENCOM with the port's settings
    // text, and on success the full read. Emits Closed for a port that was
    // open, then ConnectFailed at once, or, when the port opened, enters
    // Reading and returns; once the full read is done it emits Connected
    // and the full read's changes and enters Connected. Ends any wait for a
    // device. Returns whether the port opened.
    bool connectTo(int port, bool closeFirst = true);

    // CLOSECOM, whether or not a port is open; emits Closed when one was
    // connected. A full read under way ends with nothing told. Ends any wait
    // for a device.
    void close();

    // Takes the bytes still waiting and looks at the link: a lost link is
    // closed, Lost is emitted, and the wait for the device starts when
    // reconnecting automatically. Does nothing while no port is open.
    void tick();

    // Whether a loss starts the wait for the device; off by default.
    void setReconnectAutomatically(bool on);
    // Whether the wait after a loss also tries a device that never went away
    // (a service that keeps trying whatever happened), every kRetryInterval.
    // Off by default where the system tells a device that went and came back
    // (POSIX: the window waits for that, since one that stayed would most
    // likely only be lost again); on where it may not (PortWatch).
    void setRetryDeviceThatStayed(bool on) { m_retryDeviceThatStayed = on; }
    bool reconnectsAutomatically() const { return m_reconnect; }
    // Starts waiting for the current port's device now (after a loss, or for
    // a service whose port did not open); deviceBack() says when it is back.
    // A device that is there but did not open at the last connect counts as
    // back once kRetryInterval has passed. When the connect that answers
    // deviceBack() fails, the wait goes on by itself (the device is tried
    // again every kRetryInterval while it is there) as long as reconnecting
    // automatically is on.
    void waitForDevice();
    void stopWaiting();

    State state() const { return m_state; }
    // The port of the last connect (0 to 3), -1 before any.
    int port() const { return m_port; }
    // The device the port had open, or that the last connect tried.
    const std::string &device() const { return m_device; }
    // Why the last connect failed or the link was lost; empty otherwise.
    const std::string &reason() const { return m_reason; }

    InputValue value(int input) const { return m_monitor.value(input); }
    // The last known state of each input, 0 or 1 (unknown ones keep theirs).
    const InputState &inputState() const { return m_monitor.inputState(); }
    // All that is known of an input now (0 to 29).
    InputSnapshot snapshot(int input) const;
    // Whether a port is open and its link live: only then is a known value
    // current.
    bool linkLive() const { return m_state == State::Connected; }
    // The sequence number of the last event told; 0 before any.
    uint64_t lastSequence() const { return m_sequence; }

  signals:
    void inputChanged(const kv17::InputChange &change);
    void linkEvent(const kv17::LinkEvent &event);
    void stateChanged(kv17::PortSession::State state);
    // The lost port's device is back; the wait has ended. The front end
    // decides how to connect again (the window through its port button).
    void deviceBack(int port);

  private:
    // What the monitor applies: stamped and told at once.
    void changed(int input, bool on, ChangeSource source) override;
    EventStamp stampNow();

    void setState(State state);
    void emitLinkEvent(LinkEventKind kind);
    // The full read's steps: what came is heard, the queries due are sent,
    // and the next wait is set, until it is done.
    void continueFullRead();
    void finishConnect(const FullReadDecision &decision);
    void watchPort();
    void unwatchPort();
    void onBytesArrived();
    void handleLoss();
    std::string deviceOf(int port);
    void checkDevice();
    void keepTrying();

    SerialLink &m_link;
    InputMonitor m_monitor;
    QObject *m_notifier = nullptr;
    QTimer *m_deviceTimer = nullptr;
    // The full read's wait: until its decision may change with no byte (a
    // quiet line), or, where the link gives no descriptor to watch, the next
    // look for bytes.
    QTimer *m_readTimer = nullptr;
    EventStamp m_connectStart;

    State m_state = State::NotConnected;
    int m_port = -1;
    std::string m_device;
    std::string m_reason;
    bool m_reconnect = false;
    bool m_retryDeviceThatStayed = PortWatch::kRetryDeviceThatStays;
    uint64_t m_sequence = 0;
    // While the full read runs, its changes wait here for the Connected
    // event, and share one time.
    bool m_inFullRead = false;
    std::vector<InputChange> m_fullRead;
    std::array<uint64_t, kInputCount> m_changedBy{};

    // The device node the lost port's path led to when the link was lost, and
    // whether the path has been seen empty since: either way, what is at the
    // path later is the device back.
    using NodeIdentity = std::optional<std::string>;
    std::string m_waitPath;
    NodeIdentity m_lostNode;
    bool m_seenAbsent = false;
    // Whether the wait began with a loss (it ends in Lost) or without a
    // link at all (it ends in NotConnected).
    bool m_waitAfterLoss = false;
    // A device that is there is taken as back only from this time on: set
    // after a connect to a present device failed.
    std::optional<std::chrono::steady_clock::time_point> m_retryAt;
    // deviceBack() was emitted and no connect has answered it yet.
    bool m_deviceBackPending = false;
};

} // namespace kv17

Q_DECLARE_METATYPE(kv17::InputChange)
Q_DECLARE_METATYPE(kv17::LinkEvent)
