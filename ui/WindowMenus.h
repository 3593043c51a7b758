// WindowMenus: what kv17 adds around the designed window for the history,
// the recording and the names of the inputs, reaching the window from
// outside (its indicators by object name, event filters, a shortcut) so that
// the design stays as it is. A right click on the window's background, or on
// an indicator (there also the Menu key and Shift+F10), opens a menu with
// "History…" (also Ctrl+H) and "Record to file…"; an indicator's menu adds
// "Name input n…". Each indicator's tooltip and accessible description carry
// its name; its label stays the number. It asks for what it needs through
// signals, and the program (main) ties those to the history.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QMenu;
class QPoint;
class QWidget;

namespace kv17 {
class InputNames;
}

class WindowMenus final : public QObject
{
    Q_OBJECT

  public:
    // Asks for a name for input (0 to 29) of port; nothing for Cancel.
    using NameQuestion = std::function<std::optional<QString>(QWidget *parent, int port, int input,
                                                              const QString &current)>;
    // Asks for the file to record to; an empty text for Cancel.
    using PathQuestion = std::function<QString(QWidget *parent)>;
    // Shows a problem (with the recording, or saving a name) under a title,
    // without blocking the window.
    using ProblemPresenter =
        std::function<void(QWidget *parent, const QString &title, const QString &message)>;

    // window: the designed window (object name "Form1") with its indicators
    // Check1_0 .. Check1_29 as children.
    WindowMenus(QWidget *window, kv17::InputNames &names, QObject *parent = nullptr);

    void setNameQuestion(NameQuestion question) { m_askName = std::move(question); }
    void setPathQuestion(PathQuestion question) { m_askPath = std::move(question); }
    void setProblemPresenter(ProblemPresenter presenter) { m_showProblem = std::move(presenter); }

    // The port whose names the indicators show (0 to 3).
    void setPort(int port);
    int port() const { return m_port; }

    // The recording's state, as the menu shows it: the file, or empty for none.
    void setRecordingPath(const QString &path);
    QString recordingPath() const { return m_recordingPath; }
    void showRecordingProblem(const QString &message);

    // The menus, new each time; the caller owns them. input -1: the background.
    QMenu *createMenu(int input, QWidget *parent);
    // The menu shown last, while it is open (for tests).
    QMenu *openMenu() const { return m_openMenu; }

    // Asks for a name for input and saves it; a name that cannot be saved is
    // shown as a problem.
    void nameInput(int input);

  signals:
    void historyRequested();
    void recordRequested(const QString &path);
    void stopRecordingRequested();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    int inputOf(QObject *object) const;
    void popUp(int input, const QPoint &globalPosition);
    void refreshIndicator(int input);
    void askAndRecord();

    QWidget *m_window;
    kv17::InputNames &m_names;
    std::array<QWidget *, 30> m_indicators{};
    int m_port = 0;
    QString m_recordingPath;
    QMenu *m_openMenu = nullptr;
    NameQuestion m_askName;
    PathQuestion m_askPath;
    ProblemPresenter m_showProblem;
};
