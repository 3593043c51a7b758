#include "Form1.h"

#include "FailureDetails.h"
#include "IndicatorSteps.h"
#include "ReadableText.h"
#include "Reconnector.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// The layout is designed in twips; 15 of them make one device-independent
// pixel, which Qt scales on high-density screens.
constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips)
{
    return twips / kTwipsPerPixel;
}

QRect fromTwips(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

constexpr int kClientWidth = 4155;
constexpr int kClientHeight = 3825;

// Indicators: four columns of up to eight rows.
constexpr int kIndicatorTop = 240;
constexpr int kIndicatorRowPitch = 360;
constexpr int kIndicatorHeight = 255;
constexpr int kRowsPerColumn = 8;
constexpr std::array<int, 4> kColumnLeft{360, 1200, 2040, 3120};

constexpr std::array<int, kv17::kInputCount> kIndicatorWidth{
    495, 495, 495, 495, 495, 495, 495, 495, // column 1
    735, 855, 855, 855, 855, 855, 855, 735, // column 2
    735, 855, 855, 855, 855, 855, 855, 975, // column 3
    735, 735, 735, 735, 735, 735,           // column 4
};

// Port buttons: one row along the bottom.
constexpr int kButtonTop = 3240;
constexpr int kButtonHeight = 375;
struct ButtonDesign
{
    const char *name;
    const char *caption;
    int left;
    int width;
};
constexpr std::array<ButtonDesign, 4> kButtons{{
    {"CommandCOM1", "COM1", 120, 735},
    {"CommandCOM2", "COM2", 1080, 735},
    {"CommandCOM3", "COM3", 2040, 735},
    {"CommandCOM4", "COM4", 3000, 855},
}};

} // namespace

Form1::Form1(SerialLink &link, QWidget *parent) : Form1(link, &Form1::showMessageBox, parent) {}

Form1::Form1(SerialLink &link, MessagePresenter showMessage, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_session(link), m_link(link), m_showMessage(std::move(showMessage))
{
    m_session.setReconnectAutomatically(Reconnector::isEnabled());
    setObjectName("Form1");
    setWindowTitle("KV17 ");
    setFixedSize(px(kClientWidth), px(kClientHeight));

    // The family is missing on most Linux desktops; the hint lets a plain sans
    // font stand in rather than whatever the default happens to be.
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    setFont(font);

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, Qt::white);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    applyReadableText();

    buildControls();
}

void Form1::buildControls()
{
    QPalette indicatorPalette;
    indicatorPalette.setColor(QPalette::Window, Qt::white);
    for (int input = 0; input < kv17::kInputCount; ++input) {
        auto *box = new IndicatorBox("1", this);
        box->setObjectName(QStringLiteral("Check1_%1").arg(input));
        box->setPalette(indicatorPalette);
        // A button fills with its button colour unless told otherwise.
        box->setBackgroundRole(QPalette::Window);
        box->setAutoFillBackground(true);
        const int column = input / kRowsPerColumn;
        const int row = input % kRowsPerColumn;
        box->setGeometry(fromTwips(kColumnLeft[column], kIndicatorTop + kIndicatorRowPitch * row,
                                   kIndicatorWidth[input], kIndicatorHeight));
        Check1[input] = box;
    }

    std::array<QPushButton *, 4> buttons{};
    for (int port = 0; port < 4; ++port) {
        const ButtonDesign &design = kButtons[port];
        auto *button = new QPushButton(design.caption, this);
        button->setObjectName(design.name);
        button->setGeometry(fromTwips(design.left, kButtonTop, design.width, kButtonHeight));
        connect(button, &QPushButton::clicked, this, [this, port] { selectPort(port); });
        buttons[port] = button;
    }
    CommandCOM1 = buttons[0];
    CommandCOM2 = buttons[1];
    CommandCOM3 = buttons[2];
    CommandCOM4 = buttons[3];

    // Buttons first, then the indicators in input order.
    QWidget *previous = CommandCOM1;
    for (QWidget *next : {static_cast<QWidget *>(CommandCOM2), static_cast<QWidget *>(CommandCOM3),
                          static_cast<QWidget *>(CommandCOM4)}) {
        setTabOrder(previous, next);
        previous = next;
    }
    for (IndicatorBox *box : Check1) {
        setTabOrder(previous, box);
        previous = box;
    }

    m_steps = new IndicatorSteps(m_session, *this, this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kv17::kPollInterval);
    connect(Timer1, &QTimer::timeout, this, &Form1::tick);

    m_portControls = new PortControls(m_link, m_session, buttons, m_showMessage, this);
    connect(m_portControls, &PortControls::deviceChosen, this, &Form1::selectPort);
    connect(m_portControls, &PortControls::reconnectAutomaticallyChanged, &m_session,
            &kv17::PortSession::setReconnectAutomatically);
    connect(&m_session, &kv17::PortSession::deviceBack, this, &Form1::selectPort);
    connect(&m_session, &kv17::PortSession::linkEvent, this, &Form1::onLinkEvent);
    connect(&m_session, &kv17::PortSession::stateChanged, this, [this](auto state) {
        // The full read is done: its states show, and polling starts.
        if (state == kv17::PortSession::State::Connected && !m_unloaded) {
            m_steps->show();
            Timer1->start();
        }
    });
}

void Form1::load()
{
    for (int input = 0; input < kv17::kInputCount; ++input)
        Check1[input]->setText(QString::number(input + 1));
    // The first control in the tab order, as a keyboard user expects.
    CommandCOM1->setFocus(Qt::OtherFocusReason);
    connectTo(0, false);
}

void Form1::selectPort(int port)
{
    // A press that comes while the failure message is up (assistive
    // technology and automation can still press a button then, and the
    // device of a lost port may come back) would connect inside the message's
    // event loop, and the failure path would switch the new port's polling
    // off once the message was dismissed. It is carried out after that instead.
    if (m_messageShown) {
        m_deferredPort = port;
        return;
    }
    // Once unloaded, nothing opens a port again (a reconnect that was due).
    if (m_unloaded)
        return;
    connectTo(port, true);
}

void Form1::connectTo(int port, bool closeFirst)
{
    // A loss not yet reported belongs to the link that this connect replaces.
    m_lossToReport = false;
    const bool opened = m_session.connectTo(port, closeFirst);
    // The failed connect's greyed states, or, while the full read runs from
    // the event loop, the indicators greyed until it is done.
    m_steps->show();
    // Polling starts once the full read is done (the session's Connected).
    if (opened)
        return;
    if (m_session.state() == kv17::PortSession::State::WaitingForDevice) {
        // An automatic reconnect whose device would not open yet: the
        // session tries it again by itself and the port's button says so.
        // The loss was reported already; a message at every try would only
        // be in the way.
        Timer1->stop();
        return;
    }
    showFailure(FailureDetails::openFailed(port, QString::fromStdString(m_session.device()),
                                           QString::fromStdString(m_session.reason())));
    // Only now: until the message is dismissed, polling stays as it was.
    Timer1->stop();
    runDeferredPress();
}

void Form1::onLinkEvent(const kv17::LinkEvent &event)
{
    if (event.kind == kv17::LinkEventKind::Lost)
        m_lossToReport = true;
}

void Form1::tick()
{
    // No tick while the failure message is up: it would only find the same
    // lost link again and stack a second message on the first.
    if (m_messageShown)
        return;
    m_session.tick();
    m_steps->show();
    if (m_lossToReport)
        reportLostLink();
}

void Form1::reportLostLink()
{
    // The session has closed the port and greyed the indicators with their
    // last states; whatever the module sent before the loss has been shown.
    m_lossToReport = false;
    const int port = m_session.port();
    showFailure(FailureDetails::linkLost(port, QString::fromStdString(m_session.device()),
                                         QString::fromStdString(m_session.reason()),
                                         m_session.reconnectsAutomatically()));
    Timer1->stop();
    runDeferredPress();
}

void Form1::showFailure(const QString &details)
{
    m_messageShown = true;
    m_showMessage(this, QString::fromLatin1(kv17::kComInterfaceError), details);
    m_messageShown = false;
}

void Form1::runDeferredPress()
{
    if (m_deferredPort < 0 || m_unloaded)
        return;
    const int port = m_deferredPort;
    m_deferredPort = -1;
    selectPort(port);
}

void Form1::setChecked(int input, bool checked)
{
    Check1[input]->showState(checked);
}

void Form1::setLive(int input, bool live)
{
    Check1[input]->setLive(live);
}

void Form1::applyReadableText()
{
    setPalette(ReadableText::onWhite(palette(), QApplication::palette()));
}

void Form1::changeEvent(QEvent *event)
{
    // A colour scheme changed while running: decide again.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyReadableText();
    QWidget::changeEvent(event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    if (!m_unloaded) {
        m_unloaded = true;
        Timer1->stop();
        m_session.close();
    }
    event->accept();
}

void Form1::showMessageBox(QWidget *parent, const QString &text, const QString &details)
{
    // At start-up the window is not shown yet; a hidden parent would only
    // misplace the box.
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok,
                    parent != nullptr && parent->isVisible() ? parent : nullptr);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setInformativeText(details);
    // Wide enough that a device path and the hint after it do not break up
    // into a narrow column.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setMinimumWidth(label->fontMetrics().averageCharWidth() * 52);
    box.exec();
}
