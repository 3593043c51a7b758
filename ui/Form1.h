// Form1: kv17's one window. It lays out the 30 indicators (Check1), the four
// port buttons (CommandCOM1..4) and the polling timer (Timer1), and translates
// between them and the engine's PortSession, which owns the port: start-up
// (load), port selection, the tick, and shutdown (close). Around the design it
// keeps the user told: indicators that are not current look greyed, the
// failure message says why, a lost link is reported, and PortControls adds the
// device choice and the optional reconnect. It renders the session's state and
// keeps none of its own about the port or the inputs; IndicatorSteps paces
// the engine's changes to the window's Timer1.
#pragma once

#include "IndicatorBox.h"
#include "PortControls.h"

#include <IndicatorPanel.h>
#include <PortSession.h>

#include <QWidget>

#include <array>
#include <functional>

class IndicatorSteps;
class QPushButton;
class QTimer;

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

    const InputState &inputState() const { return m_session.inputState(); }
    PortControls &portControls() { return *m_portControls; }
    // The engine behind the window, for what is added around it (the
    // history, recording) to follow.
    kv17::PortSession &session() { return m_session; }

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
    void connectTo(int port, bool closeFirst);
    void selectPort(int port);
    void tick();
    void reportLostLink();
    void onLinkEvent(const kv17::LinkEvent &event);
    // Shows the failure message; a port button pressed meanwhile is carried
    // out once the failure has been dealt with (runDeferredPress).
    void showFailure(const QString &details);
    void runDeferredPress();
    void applyReadableText();

    kv17::PortSession m_session;
    SerialLink &m_link;
    MessagePresenter m_showMessage;
    bool m_unloaded = false;
    bool m_messageShown = false;
    int m_deferredPort = -1;
    // The session found the link lost; the next tick reports it.
    bool m_lossToReport = false;

    std::array<IndicatorBox *, kv17::kInputCount> Check1{};
    QPushButton *CommandCOM1 = nullptr;
    QPushButton *CommandCOM2 = nullptr;
    QPushButton *CommandCOM3 = nullptr;
    QPushButton *CommandCOM4 = nullptr;
    QTimer *Timer1 = nullptr;

    PortControls *m_portControls = nullptr;
    IndicatorSteps *m_steps = nullptr;
};
