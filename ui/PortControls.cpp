/*
 * Gives each of the four port buttons a tooltip, a connected marker and a context menu, all drawn
 * from the session's state and the link's port mappings. The constructor hooks an event filter and
 * a marker child onto every button, and each session state change or link event rewrites every
 * tooltip and marker through refresh. The event filter handles tooltip requests and context menu
 * openings. The menu's choose action runs chooseDevice, which saves a new mapping only after the
 * device is known to open, then emits deviceChosen.
 */
#include "PortControls.h"

#include "DeviceChooser.h"
#include "Reconnector.h"
#include "SerialPorts.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStringList>

namespace {

// The bar that marks the connected port's button, inside its frame.
constexpr int kMarkerInset = 6;
constexpr int kMarkerHeight = 3;
constexpr int kMarkerBottomGap = 4;

// Ports are numbered from 0 here; the label counts from 1, so port 2 reads "COM3".
QString portName(int port)
{
    return QStringLiteral("COM%1").arg(port + 1);
}

// The link numbers its ports from 1, so port 0 is passed as 1.
int16_t linkPort(int port)
{
    return static_cast<int16_t>(port + 1);
}

// None, and any value the switch does not list, falls through to the closing text.
QString sourceText(SerialLink::MappingSource source, int port)
{
    switch (source) {
    case SerialLink::MappingSource::Environment:
        return QStringLiteral("mapped by QUARN_COM%1 in the environment").arg(port + 1);
    case SerialLink::MappingSource::UserFile:
        return QStringLiteral("mapped in your ports file");
    case SerialLink::MappingSource::SystemFile:
        return QStringLiteral("mapped in the system's ports file");
    case SerialLink::MappingSource::Default:
        return QStringLiteral("the default device");
    case SerialLink::MappingSource::None:
        break;
    }
    return QStringLiteral("no mapping known");
}

// NotConnected, and any state not listed, reads as "Not connected".
QString stateText(PortControls::State state)
{
    switch (state) {
    case PortControls::State::Connected:
        return QStringLiteral("Connected");
    case PortControls::State::Reading:
        return QStringLiteral("Connected: reading the inputs");
    case PortControls::State::Lost:
        return QStringLiteral("Link lost");
    case PortControls::State::WaitingForDevice:
        return QStringLiteral("Link lost: waiting for the device to come back");
    case PortControls::State::NotConnected:
        break;
    }
    return QStringLiteral("Not connected");
}

} // namespace

PortControls::PortControls(SerialLink &link, kv17::PortSession &session,
                           const std::array<QPushButton *, 4> &buttons,
                           MessagePresenter showMessage, QObject *parent)
    : QObject(parent), m_link(link), m_session(session), m_buttons(buttons),
      m_showMessage(std::move(showMessage))
{
    // Each button gets this object as its event filter and a hidden marker as its child, and the
    // marker keeps its index in m_markers.
    for (size_t port = 0; port < m_buttons.size(); ++port) {
        QPushButton *button = m_buttons[port];
        button->installEventFilter(this);
        auto *marker = new QWidget(button);
        marker->setObjectName(button->objectName() + QStringLiteral("_connected"));
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        marker->setBackgroundRole(QPalette::Highlight);
        marker->setAutoFillBackground(true);
        // The bar's geometry comes from the button's size at this moment: a 100 by 30 button gets
        // a bar at (6, 23), 88 wide and 3 high.
        marker->setGeometry(kMarkerInset, button->height() - kMarkerBottomGap - kMarkerHeight,
                            button->width() - 2 * kMarkerInset, kMarkerHeight);
        marker->hide();
        m_markers[port] = marker;
    }
    // The tooltips are written at the session's first state (the start-up's
    // connect) and before each is shown, not here as well.
    connect(&m_session, &kv17::PortSession::stateChanged, this, &PortControls::refreshAll);
    connect(&m_session, &kv17::PortSession::linkEvent, this, &PortControls::refreshAll);
}

// Only the session's own port reports the session's state; every other index is NotConnected.
PortControls::State PortControls::state(int port) const
{
    return port == m_session.port() ? m_session.state() : State::NotConnected;
}

void PortControls::refreshAll()
{
    // The mapping files may have changed since: every tooltip anew.
    for (int each = 0; each < static_cast<int>(m_buttons.size()); ++each)
        refresh(each);
}

// The mapping is read again on every call. An empty device path shows as "?", and a path with no
// file behind it is marked as not present.
QString PortControls::toolTip(int port, bool lookUpDescription)
{
    std::string device;
    const SerialLink::MappingSource source = m_link.PORTDEVICE(linkPort(port), device);
    const QString path = QString::fromStdString(device);

    QStringList lines;
    QString first = QStringLiteral("%1: %2").arg(portName(port), path.isEmpty() ? "?" : path);
    if (!path.isEmpty() && !QFileInfo::exists(path))
        first += QStringLiteral(" (not present)");
    lines << first;
    lines << sourceText(source, port);
    // Descriptions are cached by device path, so a call without lookup shows whatever was last
    // found for that same path, or nothing.
    if (lookUpDescription)
        m_descriptions.insert(path, SerialPorts::describe(path));
    const QString description = m_descriptions.value(path);
    if (!description.isEmpty())
        lines << description;
    lines << stateText(state(port));
    return lines.join(QLatin1Char('\n'));
}

void PortControls::refresh(int port, bool lookUpDescription)
{
    QPushButton *button = m_buttons.at(static_cast<size_t>(port));
    button->setToolTip(toolTip(port, lookUpDescription));
    // The bar shows while the port is Connected or Reading, and hides in every other state, Lost
    // included.
    m_markers.at(static_cast<size_t>(port))
        ->setVisible(state(port) == State::Connected || state(port) == State::Reading);
}

// Any object that is not one of the four buttons gives -1.
int PortControls::portOf(QObject *button) const
{
    for (size_t port = 0; port < m_buttons.size(); ++port)
        if (m_buttons[port] == button)
            return static_cast<int>(port);
    return -1;
}

bool PortControls::eventFilter(QObject *watched, QEvent *event)
{
    const int port = portOf(watched);
    // Events of objects other than the buttons pass through untouched.
    if (port < 0)
        return false;
    QPushButton *button = m_buttons.at(static_cast<size_t>(port));
    switch (event->type()) {
    case QEvent::ToolTip:
        // The mapping file may have changed since: read it again before showing.
        refresh(port, true);
        // Returning false lets the button go on to show the tooltip just written.
        return false;
    case QEvent::ContextMenu: {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        // A menu opened from the keyboard has no mouse position to use, so it opens at the
        // button's centre.
        const QPoint position = menuEvent->reason() == QContextMenuEvent::Mouse
                                    ? menuEvent->globalPos()
                                    : button->mapToGlobal(button->rect().center());
        openMenu(port, position);
        // The event is consumed so that no other handler opens a second menu.
        return true;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only Shift alone counts: Ctrl+Shift+F10 does not open the menu.
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (!shiftF10 && key->key() != Qt::Key_Menu)
            return false;
        openMenu(port, button->mapToGlobal(button->rect().center()));
        return true;
    }
    default:
        return false;
    }
}

QMenu *PortControls::createMenu(int port, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("PortMenu"));
    QAction *choose = menu->addAction(QStringLiteral("Choose device for %1…").arg(portName(port)));
    choose->setObjectName(QStringLiteral("chooseDevice"));
    // Queued, so that the dialog opens once the menu has closed.
    connect(
        choose, &QAction::triggered, this, [this, port] { chooseDevice(port); },
        Qt::QueuedConnection);

    QAction *reconnect = menu->addAction(QStringLiteral("Reconnect automatically"));
    reconnect->setObjectName(QStringLiteral("reconnectAutomatically"));
    reconnect->setCheckable(true);
    // The check mark shows the reconnect setting at the moment the menu is built, and each menu is
    // built fresh.
    reconnect->setChecked(Reconnector::isEnabled());
    connect(reconnect, &QAction::toggled, this, [this](bool enabled) {
        Reconnector::setEnabled(enabled);
        emit reconnectAutomaticallyChanged(enabled);
    });
    return menu;
}

void PortControls::openMenu(int port, const QPoint &globalPosition)
{
    QMenu *menu = createMenu(port, m_buttons.at(static_cast<size_t>(port)));
    // popup returns at once, so the menu frees itself when it closes rather than being deleted
    // here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void PortControls::chooseDevice(int port)
{
    QPushButton *button = m_buttons.at(static_cast<size_t>(port));
    std::string device;
    const SerialLink::MappingSource source = m_link.PORTDEVICE(linkPort(port), device);
    // The chooser is told of an environment override only when the mapping comes from the
    // environment; otherwise it gets an empty name.
    const QString overriddenBy = source == SerialLink::MappingSource::Environment
                                     ? QStringLiteral("QUARN_COM%1").arg(port + 1)
                                     : QString();
    DeviceChooser chooser(port, QString::fromStdString(device), SerialPorts::available(),
                          overriddenBy, button->window());
    if (chooser.exec() != QDialog::Accepted)
        return;

    const QString path = chooser.devicePath();
    const QString notSaved = QStringLiteral("The device for %1 was not saved.").arg(portName(port));
    // A mapping that cannot open would make every later start fail: the old
    // one stays until the new device is known to open.
    const QString refusal = SerialPorts::whyNotOpen(path);
    // Any non-empty reason means the device cannot open; the reason becomes the message's details
    // and the saved mapping is left as it was.
    if (!refusal.isEmpty()) {
        m_showMessage(button->window(), notSaved, refusal);
        return;
    }
    // A failed save is reported with the link's last error, and deviceChosen is not emitted.
    if (!m_link.SETPORTDEVICE(linkPort(port), path.toStdString())) {
        m_showMessage(button->window(), notSaved, QString::fromStdString(m_link.LASTERROR()));
        return;
    }
    // The tooltip is rewritten with a fresh lookup before deviceChosen goes out, so it already
    // names the new device.
    refresh(port, true);
    emit deviceChosen(port);
}
