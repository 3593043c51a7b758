// Form1: kv17's one window. It lays out the 30 indicators (Check1), the four
// port buttons (CommandCOM1..4) and the polling timer (Timer1), and translates
// between them and the InputMonitor that talks to the link: start-up (load),
// port selection, the tick, and shutdown (close). Around the design it keeps
// the user told: indicators that are not current look greyed, the failure
// message says why, a lost link is reported, and PortControls and Reconnector
// add the device choice and the optional reconnect.
#pragma once

#include "IndicatorBox.h"
#include "PortControls.h"

#include <IndicatorPanel.h>
#include <InputMonitor.h>

#include <QWidget>

#include <array>
#include <functional>

class QPushButton;
class QTimer;
class Reconnector;

class Form1 final : public QWidget, private IndicatorPanel
{
    Q_OBJECT

  public:
    // Shows the failure message modally and returns once it is dismissed:
    // the fixed text, and beneath it why (port, device, reason, hint).
    using MessagePresenter =
        std::function<void(QWidget *parent, const QString &text, const QString &details)>;

    explicit Form1(SerialLink &link, QWidget *parent = nullptr);
    Form1(SerialLink &link, MessagePresenter showMessage, QWidget *parent = nullptr);

    // Start-up: labels the indicators and connects to COM1, reporting a port
    // that does not open. Call once, before the window is first shown.
    void load();

    const InputState &inputState() const { return m_monitor.inputState(); }
    PortControls &portControls() { return *m_portControls; }
    Reconnector &reconnector() { return *m_reconnector; }

    // The real message: a modal box with OK only, titled with the
    // application's name.
    static void showMessageBox(QWidget *parent, const QString &text, const QString &details);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void setChecked(int input, bool checked) override;
    void setLive(int input, bool live) override;

    void buildControls();
    void connectTo(int port);
    void selectPort(int port);
    void tick();
    void reportLostLink();
    // Shows the failure message; a port button pressed meanwhile is carried
    // out once the failure has been dealt with (runDeferredPress).
    void showFailure(const QString &details);
    void runDeferredPress();
    void setPortState(int port, PortControls::State state);
    // The device that port (0 to 3) maps to now.
    QString deviceOf(int port);
    void applyReadableText();

    InputMonitor m_monitor;
    SerialLink &m_link;
    MessagePresenter m_showMessage;
    bool m_unloaded = false;
    bool m_messageShown = false;
    int m_deferredPort = -1;
    // The port of the last connect.
    int m_port = -1;

    std::array<IndicatorBox *, kv17::kInputCount> Check1{};
    QPushButton *CommandCOM1 = nullptr;
    QPushButton *CommandCOM2 = nullptr;
    QPushButton *CommandCOM3 = nullptr;
    QPushButton *CommandCOM4 = nullptr;
    QTimer *Timer1 = nullptr;

    PortControls *m_portControls = nullptr;
    Reconnector *m_reconnector = nullptr;
};
