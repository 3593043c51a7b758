// InputNames: a short name for each input of each port ("Door closed" for
// input 5 on COM1), kept in kv17.conf under [names.COM1] as 5=Door closed, so
// that an administrator can preset them for everyone in
// /etc/xdg/kv17/kv17.conf. One object is shared by every front end of a
// program (the window's tooltips, the history, the recordings); it reads the
// settings once and writes each change through at once.
#pragma once

#include <QObject>
#include <QString>

#include <array>

namespace kv17 {

class InputNames final : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kPortCount = 4;
    static constexpr int kInputCount = 30;
    // Longer names are cut: they label a lane, a table cell and a tooltip.
    static constexpr int kMaxLength = 40;

    explicit InputNames(QObject *parent = nullptr);

    // The name of input (0 to 29) on port (0 to 3); empty when it has none or
    // either number is out of range.
    QString name(int port, int input) const;

    // Sets and saves the name; blanks around it are dropped, control
    // characters become blanks, and an empty name clears it (also over an
    // administrator's preset). Emits changed() when the name is different.
    void setName(int port, int input, const QString &name);

    // Reads the settings again (another program may have written them).
    void reload();

    // What setName() keeps of a text.
    static QString cleaned(const QString &text);

  signals:
    void changed(int port, int input);

  private:
    std::array<std::array<QString, kInputCount>, kPortCount> m_names;
};

} // namespace kv17
