// InputNames: a short name for each input of each port ("Door closed" for
// input 5 on COM1), kept in kv17.conf under [names.COM1] as 5=Door closed, so
// that an administrator can preset them for everyone in
// /etc/xdg/kv17/kv17.conf. One object is shared by every front end of a
// program (the window's tooltips, the history, the recordings); it reads the
// files once and writes each change through at once. The lines are read and
// written by NameLines, as kv17d reads them; a change rewrites that one line
// of the user's file (SettingsFile).
#pragma once

#include "NameLines.h"

#include <QObject>
#include <QString>

#include <array>

namespace kv17 {

class InputNames final : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kPortCount = NameLines::kPortCount;
    static constexpr int kInputCount = NameLines::kInputCount;
    static constexpr int kMaxLength = NameLines::kMaxLength;

    explicit InputNames(QObject *parent = nullptr);

    // The name of input (0 to 29) on port (0 to 3); empty when it has none or
    // either number is out of range.
    QString name(int port, int input) const;

    // Sets and saves the name as NameLines::cleaned() keeps it; an empty
    // name clears it (also over an administrator's preset). Emits changed()
    // when the name is different. When the user's file cannot be written the
    // name stays as it was and *error gets a sentence saying why.
    bool setName(int port, int input, const QString &name, QString *error = nullptr);

    // Reads the files again (another program may have written them).
    void reload();

  signals:
    void changed(int port, int input);

  private:
    std::array<std::array<QString, kInputCount>, kPortCount> m_names;
};

} // namespace kv17
