/*
 * Adds menus, a shortcut and name tooltips to a window it does not own, through event filters on
 * the window and on up to 30 indicator children found by object name. The name, path and problem
 * dialogs are held as replaceable functions with dialog defaults, so they can be swapped out.
 * setPort chooses which port's names the indicators show, and InputNames' changed signal refreshes
 * one indicator when its port is the current one. Menu choices leave as signals (history, record,
 * stop); only nameInput writes to InputNames directly.
 */
#include "WindowMenus.h"

#include <InputNames.h>

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QStandardPaths>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>

WindowMenus::WindowMenus(QWidget *window, kv17::InputNames &names, QObject *parent)
    : QObject(parent), m_window(window), m_names(names)
{
    // Cancel gives nullopt, so an accepted empty text stays distinct and clears the name. The
    // numbers are shown from 1: input 0 of port 2 reads "input 1 on COM3".
    m_askName = [](QWidget *owner, int port, int input,
                   const QString &current) -> std::optional<QString> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(owner, QStringLiteral("Name input %1").arg(input + 1),
                                  QStringLiteral("Name of input %1 on COM%2 (empty clears it):")
                                      .arg(input + 1)
                                      .arg(port + 1),
                                  QLineEdit::Normal, current, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    // No overwrite question is asked; an empty result means Cancel, which askAndRecord drops.
    m_askPath = [](QWidget *owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Record to file"), 
            // The user's Documents folder to start with, where people look for files.
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                            QStringLiteral("CSV (*.csv);;VCD (*.vcd)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    m_showProblem = [](QWidget *owner, const QString &title, const QString &message) {
        auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, owner);
        // The box deletes itself when closed, as nothing keeps a pointer to it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: the window keeps showing the inputs meanwhile.
        box->setModal(false);
        box->show();
    };

    m_window->installEventFilter(this);
    // An indicator missing from the window stays null: refreshIndicator skips it and it never
    // matches in inputOf.
    for (int input = 0; input < 30; ++input) {
        QWidget *indicator = m_window->findChild<QWidget *>(QStringLiteral("Check1_%1").arg(input));
        m_indicators[static_cast<size_t>(input)] = indicator;
        if (indicator != nullptr)
            indicator->installEventFilter(this);
        refreshIndicator(input);
    }

    // Window context: Ctrl+H works wherever the focus is inside the window.
    auto *historyKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), m_window);
    historyKeys->setContext(Qt::WindowShortcut);
    connect(historyKeys, &QShortcut::activated, this, &WindowMenus::historyRequested);
    // Names of other ports leave the indicators alone, since they show only m_port's names.
    connect(&m_names, &kv17::InputNames::changed, this, [this](int port, int input) {
        if (port == m_port)
            refreshIndicator(input);
    });
}

void WindowMenus::setPort(int port)
{
    // Out-of-range ports are ignored, and so is the current port, which needs no refresh.
    if (port < 0 || port > 3 || port == m_port)
        return;
    m_port = port;
    for (int input = 0; input < 30; ++input)
        refreshIndicator(input);
}

void WindowMenus::refreshIndicator(int input)
{
    QWidget *indicator = m_indicators[static_cast<size_t>(input)];
    if (indicator == nullptr)
        return;
    const QString name = m_names.name(m_port, input);
    // No name clears the tooltip instead of showing "Input n: ". Input 4 named Door reads "Input
    // 5: Door".
    indicator->setToolTip(name.isEmpty() ? QString()
                                         : QStringLiteral("Input %1: %2").arg(input + 1).arg(name));
    indicator->setAccessibleDescription(name);
}

void WindowMenus::setRecordingPath(const QString &path)
{
    m_recordingPath = path;
}

void WindowMenus::showRecordingProblem(const QString &message)
{
    m_showProblem(m_window, QStringLiteral("KV17 Recording"), message);
}

int WindowMenus::inputOf(QObject *object) const
{
    // Returns -1 for the window itself or any other object.
    for (size_t input = 0; input < m_indicators.size(); ++input)
        if (m_indicators[input] == object)
            return static_cast<int>(input);
    return -1;
}

QMenu *WindowMenus::createMenu(int input, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // Only an indicator's menu gets the naming action; -1 stands for the background.
    if (input >= 0) {
        QAction *name = menu->addAction(QStringLiteral("Name input %1…").arg(input + 1));
        connect(name, &QAction::triggered, this, [this, input] { nameInput(input); });
        menu->addSeparator();
    }
    QAction *history = menu->addAction(QStringLiteral("History…"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, &WindowMenus::historyRequested);

    QAction *record = menu->addAction(QStringLiteral("Record to file…"));
    record->setCheckable(true);
    // The check mark mirrors whether a recording runs; triggering flips it, so a checked result
    // asks for a file and an unchecked one asks to stop.
    record->setChecked(!m_recordingPath.isEmpty());
    if (!m_recordingPath.isEmpty()) {
        record->setToolTip(
            QStringLiteral("Recording to %1; choose again to stop").arg(m_recordingPath));
        QAction *where = menu->addAction(QStringLiteral("Recording to %1").arg(m_recordingPath));
        where->setEnabled(false);
    }
    menu->setToolTipsVisible(true);
    connect(record, &QAction::triggered, this, [this](bool checked) {
        if (checked)
            askAndRecord();
        else
            emit stopRecordingRequested();
    });
    return menu;
}

void WindowMenus::askAndRecord()
{
    const QString path = m_askPath(m_window);
    if (!path.isEmpty())
        emit recordRequested(path);
}

void WindowMenus::nameInput(int input)
{
    if (input < 0 || input >= 30)
        return;
    // The port is taken before the dialog, whose event loop may let the port change while it is
    // open.
    const int port = m_port;
    const std::optional<QString> name = m_askName(m_window, port, input, m_names.name(port, input));
    QString problem;
    // Cancel saves nothing; a name that fails to save is shown as a problem.
    if (name && !m_names.setName(port, input, *name, &problem))
        m_showProblem(m_window, QStringLiteral("KV17 Names"), problem);
}

void WindowMenus::popUp(int input, const QPoint &globalPosition)
{
    QMenu *menu = createMenu(input, m_window);
    // The menu deletes itself on close; the destroyed handler clears m_openMenu only if no later
    // menu has replaced it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu;
    connect(menu, &QObject::destroyed, this, [this, menu] {
        if (m_openMenu == menu)
            m_openMenu = nullptr;
    });
    menu->popup(globalPosition);
}

bool WindowMenus::eventFilter(QObject *watched, QEvent *event)
{
    const int input = inputOf(watched);
    // Events of any object other than an indicator or the window pass untouched.
    if (input < 0 && watched != m_window)
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Menus opened from the keyboard appear at the widget's middle, since there is no pointer
    // position.
    const QPoint middle = widget->mapToGlobal(widget->rect().center());
    switch (event->type()) {
    case QEvent::ContextMenu: {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        popUp(input,
              menuEvent->reason() == QContextMenuEvent::Mouse ? menuEvent->globalPos() : middle);
        return true;
    }
    case QEvent::KeyPress: {
        // Key presses on the window background pass through; only indicators open a menu from the
        // keyboard.
        if (input < 0)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (!shiftF10 && key->key() != Qt::Key_Menu)
            return false;
        popUp(input, middle);
        return true;
    }
    default:
        return false;
    }
}
