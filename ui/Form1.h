// Form1: kv17's one window. It lays out the 30 indicators (Check1), the four
// port buttons (CommandCOM1..4) and the polling timer (Timer1), and translates
// between them and the InputMonitor that talks to the link: start-up (load),
// port selection, the tick, and shutdown (close).
#pragma once

#include "IndicatorBox.h"

#include <IndicatorPanel.h>
#include <InputMonitor.h>

#include <QWidget>

#include <array>
#include <functional>

class QPushButton;
class QTimer;

class Form1 final : public QWidget, private IndicatorPanel
{
    Q_OBJECT

  public:
    // Shows the failure message modally and returns once it is dismissed.
    using MessagePresenter = std::function<void(QWidget *parent, const QString &text)>;

    explicit Form1(SerialLink &link, QWidget *parent = nullptr);
    Form1(SerialLink &link, MessagePresenter showMessage, QWidget *parent = nullptr);

    // Start-up: labels the indicators and connects to COM1, reporting a port
    // that does not open. Call once, before the window is first shown.
    void load();

    const InputState &inputState() const { return m_monitor.inputState(); }

    // The real message: a modal box with OK only, titled with the
    // application's name.
    static void showMessageBox(QWidget *parent, const QString &text);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void setChecked(int input, bool checked) override;

    void buildControls();
    void connectTo(const char *settings);
    void selectPort(int port);

    InputMonitor m_monitor;
    MessagePresenter m_showMessage;
    bool m_unloaded = false;

    std::array<IndicatorBox *, kv17::kInputCount> Check1{};
    QPushButton *CommandCOM1 = nullptr;
    QPushButton *CommandCOM2 = nullptr;
    QPushButton *CommandCOM3 = nullptr;
    QPushButton *CommandCOM4 = nullptr;
    QTimer *Timer1 = nullptr;
};
