#include "PortSession.h"

#include "PortWatch.h"

#include <QTimer>

#include <algorithm>

namespace kv17 {

PortSession::PortSession(SerialLink &link, QObject *parent)
    : PortSession(link, &std::chrono::steady_clock::now, parent)
{
}

PortSession::PortSession(SerialLink &link, InputMonitor::Clock clock, QObject *parent)
    : QObject(parent), m_link(link), m_monitor(link, nullptr, std::move(clock)),
      m_deviceTimer(new QTimer(this)), m_readTimer(new QTimer(this))
{
    m_monitor.setListener(this);
    m_readTimer->setSingleShot(true);
    m_readTimer->setTimerType(Qt::PreciseTimer);
    connect(m_readTimer, &QTimer::timeout, this, &PortSession::continueFullRead);
    m_deviceTimer->setInterval(kDeviceCheckInterval);
    connect(m_deviceTimer, &QTimer::timeout, this, &PortSession::checkDevice);
}

PortSession::~PortSession()
{
    // The port itself is closed by whoever ends the session (the window's
    // unload); only the watch on its descriptor goes with the session.
    unwatchPort();
}

bool PortSession::connectTo(int port, bool closeFirst)
{
    // A connect to the port whose device came back answers deviceBack():
    // when it fails, the wait goes on.
    const bool answersDeviceBack = std::exchange(m_deviceBackPending, false) && port == m_port;
    if (closeFirst)
        close();
    else
        stopWaiting();
    m_port = port;
    m_monitor.markAllUnknown();

    m_connectStart = stampNow();
    const bool opened = m_monitor.open(kPortSettings.at(static_cast<size_t>(port)));
    // Looked up after OPENCOM, so that it is the connect sequence's first call.
    m_device = deviceOf(port);

    if (!opened) {
        m_reason = m_link.LASTERROR();
        emitLinkEvent(LinkEventKind::ConnectFailed);
        setState(State::NotConnected);
        if (answersDeviceBack && m_reconnect)
            keepTrying();
        return false;
    }
    m_reason.clear();
    if (m_link.PORTHANDLE() < 0 || !PortWatch::kFullReadOnArrival) {
        // A link with nothing to wait on in the event loop: the full read
        // waits in the link.
        const FullReadDecision decision = m_monitor.runFullRead();
        watchPort();
        finishConnect(decision);
        return true;
    }
    setState(State::Reading);
    m_monitor.beginFullRead();
    watchPort();
    continueFullRead();
    return true;
}

void PortSession::continueFullRead()
{
    if (m_state != State::Reading)
        return;
    if (m_link.LINKSTATE() == SerialLink::kLinkLost) {
        // What was learnt before the loss is told; the loss follows.
        finishConnect(m_monitor.fullReadSoFar());
        if (m_state == State::Connected)
            handleLoss();
        return;
    }
    const FullReadDecision decision = m_monitor.stepFullRead();
    if (decision.step == FullReadDecision::Step::Done) {
        finishConnect(decision);
        return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(decision.until - m_monitor.fullReadTime());
    m_readTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void PortSession::finishConnect(const FullReadDecision &decision)
{
    m_readTimer->stop();
    m_inFullRead = true;
    m_fullRead.clear();
    m_monitor.endFullRead(decision);
    m_inFullRead = false;
    // Connected comes first, stamped when the connect began; the full read's
    // changes follow in order, stamped when it ended.
    LinkEvent connected{LinkEventKind::Connected, m_port, m_device, {}, m_connectStart};
    connected.stamp.sequence = ++m_sequence;
    emit linkEvent(connected);
    for (InputChange &change : m_fullRead) {
        change.stamp.sequence = ++m_sequence;
        m_changedBy[static_cast<size_t>(change.input)] = change.stamp.sequence;
        emit inputChanged(change);
    }
    m_fullRead.clear();
    setState(State::Connected);
}

void PortSession::close()
{
    m_deviceBackPending = false;
    stopWaiting();
    unwatchPort();
    m_readTimer->stop();
    const bool wasOpen = m_state == State::Connected;
    const bool wasReading = m_state == State::Reading;
    m_monitor.closePort();
    if (wasReading) {
        m_monitor.markAllUnknown();
        setState(State::NotConnected);
    }
    if (wasOpen) {
        m_monitor.markAllUnknown();
        emitLinkEvent(LinkEventKind::Closed);
        setState(State::NotConnected);
    }
}

void PortSession::tick()
{
    if (m_state == State::Connected) {
        m_monitor.drainStateReports();
        if (m_link.LINKSTATE() == SerialLink::kLinkLost)
            handleLoss();
    }
}

void PortSession::onBytesArrived()
{
    if (m_state == State::Reading) {
        m_monitor.hearReplies();
        continueFullRead();
        return;
    }
    if (m_state != State::Connected)
        return;
    const bool emptied = m_monitor.drainStateReports(kMaxArrivalDrainTime);
    if (m_link.LINKSTATE() == SerialLink::kLinkLost) {
        handleLoss();
        return;
    }
    // A drain cut short by its bounds leaves bytes in the library that the
    // descriptor no longer signals; take them a moment later. A timer rather
    // than a posted call, which under a flood would keep coming before the
    // event loop's own timers.
    if (!emptied)
        QTimer::singleShot(kArrivalDrainPause, Qt::PreciseTimer, this,
                           &PortSession::onBytesArrived);
}

void PortSession::handleLoss()
{
    // Whatever the module sent before the loss has been applied.
    m_reason = m_link.LASTERROR();
    // What the port's mapping names is the device to wait for; what it leads
    // to now tells a device that never went away from one that came back.
    m_waitPath = deviceOf(m_port);
    m_lostNode = PortWatch::identityOf(m_waitPath);
    m_seenAbsent = !m_lostNode.has_value();
    // Let go of the device at once: a replugged adapter or another program
    // can then have it.
    unwatchPort();
    m_monitor.closePort();
    m_monitor.markAllUnknown();
    emitLinkEvent(LinkEventKind::Lost);
    setState(State::Lost);
    if (m_reconnect)
        waitForDevice();
}

void PortSession::setReconnectAutomatically(bool on)
{
    m_reconnect = on;
    if (!on && m_state == State::WaitingForDevice)
        stopWaiting();
    else if (on && m_state == State::Lost)
        waitForDevice();
}

void PortSession::waitForDevice()
{
    if (m_port < 0 || m_state == State::Connected || m_state == State::WaitingForDevice)
        return;
    m_retryAt.reset();
    if (m_state == State::NotConnected) {
        m_waitPath = deviceOf(m_port);
        m_lostNode = PortWatch::identityOf(m_waitPath);
        m_seenAbsent = !m_lostNode.has_value();
        m_waitAfterLoss = false;
        // The device is there but the last connect could not open it: try it
        // again in a while rather than wait for it to go away first.
        if (!m_seenAbsent && !m_reason.empty()) {
            m_seenAbsent = true;
            m_retryAt = std::chrono::steady_clock::now() + kRetryInterval;
        }
    } else {
        m_waitAfterLoss = true;
        if (m_retryDeviceThatStayed && !m_seenAbsent) {
            m_seenAbsent = true;
            m_retryAt = std::chrono::steady_clock::now() + kRetryInterval;
        }
    }
    m_deviceTimer->start();
    setState(State::WaitingForDevice);
}

void PortSession::keepTrying()
{
    // The device came back but would not open: a driver or ModemManager may
    // still be probing it, or another program holds it. Whatever is at the
    // path is the device back, from the next try on.
    m_waitPath = deviceOf(m_port);
    m_lostNode = PortWatch::identityOf(m_waitPath);
    m_seenAbsent = true;
    m_waitAfterLoss = true;
    m_retryAt = std::chrono::steady_clock::now() + kRetryInterval;
    m_deviceTimer->start();
    setState(State::WaitingForDevice);
}

void PortSession::stopWaiting()
{
    if (m_state != State::WaitingForDevice)
        return;
    m_deviceTimer->stop();
    m_retryAt.reset();
    setState(m_waitAfterLoss ? State::Lost : State::NotConnected);
}

void PortSession::checkDevice()
{
    // The mapping may have changed while waiting: its device counts then.
    const std::string path = deviceOf(m_port);
    if (!PortWatch::isPresent(path)) {
        m_seenAbsent = true;
        return;
    }
    if (m_retryAt && std::chrono::steady_clock::now() < *m_retryAt)
        return;
    const auto node = PortWatch::identityOf(path);
    const bool back = m_seenAbsent || path != m_waitPath || node != m_lostNode;
    if (!back)
        return;
    const int port = m_port;
    stopWaiting();
    m_deviceBackPending = true;
    emit deviceBack(port);
}

void PortSession::watchPort()
{
    unwatchPort();
    const int handle = m_link.PORTHANDLE();
    if (handle < 0)
        return;
    m_notifier = PortWatch::watchArrivals(handle, this, [this] { onBytesArrived(); });
}

void PortSession::unwatchPort()
{
    // Before the descriptor is closed, or the notifier would watch a stale one.
    delete m_notifier;
    m_notifier = nullptr;
}

void PortSession::changed(int input, bool on, ChangeSource source)
{
    if (m_inFullRead) {
        // One time for the whole full read: taken at its first change.
        EventStamp stamp = m_fullRead.empty() ? stampNow() : m_fullRead.front().stamp;
        stamp.sequence = 0;
        m_fullRead.push_back(InputChange{input, on, source, stamp});
        return;
    }
    InputChange change{input, on, source, stampNow()};
    change.stamp.sequence = ++m_sequence;
    m_changedBy[static_cast<size_t>(input)] = change.stamp.sequence;
    emit inputChanged(change);
}

InputSnapshot PortSession::snapshot(int input) const
{
    const auto at = static_cast<size_t>(input);
    return InputSnapshot{m_monitor.value(input), m_monitor.inputState().at(at) != 0,
                         m_changedBy.at(at)};
}

EventStamp PortSession::stampNow()
{
    return EventStamp{BootClock::now(), std::chrono::system_clock::now(), 0};
}

void PortSession::emitLinkEvent(LinkEventKind kind)
{
    LinkEvent event{kind, m_port, m_device, {}, stampNow()};
    if (kind == LinkEventKind::ConnectFailed || kind == LinkEventKind::Lost)
        event.reason = m_reason;
    event.stamp.sequence = ++m_sequence;
    emit linkEvent(event);
}

void PortSession::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

std::string PortSession::deviceOf(int port)
{
    std::string device;
    if (port >= 0)
        m_link.PORTDEVICE(static_cast<int16_t>(port + 1), device);
    return device;
}

} // namespace kv17
