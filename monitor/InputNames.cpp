/*
 * Keeps a name for each input of each port, taken from the user's file and then each preset file,
 * where the first file with a line for that input wins, even when the line is empty. reload fills
 * the whole table, and name only reads it. setName first writes one line of the user's file
 * through SettingsFile::change. Only when that succeeds does it update the table and emit changed.
 * presetName looks at the preset files alone, to decide whether clearing a name needs an empty
 * line to hide a preset.
 */
#include "InputNames.h"

#include "SettingsFile.h"

#include <optional>

namespace kv17 {

namespace {

// What one file names: nothing where it has no line, an empty name where its
// line is empty (which hides a preset).
using FileNames =
    std::array<std::array<std::optional<QString>, InputNames::kInputCount>, InputNames::kPortCount>;

FileNames namesIn(const QByteArray &content)
{
    FileNames names;
    // Comment lines and other non-key lines are skipped, and so is any key outside a names.COM1 to
    // names.COM4 section or not naming 1 to 30.
    for (const SettingsLine &line : readSettingsLines(content)) {
        if (line.kind != SettingsLine::Kind::Key)
            continue;
        const std::optional<int> port = NameLines::portOfSection(line.section);
        const std::optional<int> input = NameLines::inputOfKey(line.key);
        // The last line of a key counts, as QSettings read it.
        if (port && input)
            names[static_cast<size_t>(*port)][static_cast<size_t>(*input)] =
                NameLines::nameOfValue(line.value);
    }
    return names;
}

bool inRange(int port, int input)
{
    return port >= 0 && port < InputNames::kPortCount && input >= 0 &&
           input < InputNames::kInputCount;
}

// The administrator's name for the input, the first preset file's that has one.
QString presetName(int port, int input)
{
    for (const QString &file : SettingsFile::presetFiles()) {
        const FileNames names = namesIn(SettingsFile::read(file));
        // An engaged optional stops the search even when it holds an empty name, so an empty line
        // in an earlier preset file hides the later files' names.
        if (const auto &name = names[static_cast<size_t>(port)][static_cast<size_t>(input)])
            return *name;
    }
    return {};
}

} // namespace

InputNames::InputNames(QObject *parent) : QObject(parent)
{
    reload();
}

void InputNames::reload()
{
    FileNames found;
    // The user's file is read first, so its lines, empty ones included, take precedence over every
    // preset.
    for (const QString &file :
         QStringList{SettingsFile::userFile()} + SettingsFile::presetFiles()) {
        const FileNames names = namesIn(SettingsFile::read(file));
        // Only slots still without a line are filled, which keeps the first file's name.
        for (size_t port = 0; port < found.size(); ++port)
            for (size_t input = 0; input < found[port].size(); ++input)
                if (!found[port][input])
                    found[port][input] = names[port][input];
    }
    // An input with no line in any file gets an empty name.
    for (size_t port = 0; port < found.size(); ++port)
        for (size_t input = 0; input < found[port].size(); ++input)
            m_names[port][input] = found[port][input].value_or(QString());
}

QString InputNames::name(int port, int input) const
{
    if (!inRange(port, input))
        return {};
    return m_names[static_cast<size_t>(port)][static_cast<size_t>(input)];
}

bool InputNames::setName(int port, int input, const QString &name, QString *error)
{
    if (!inRange(port, input))
        return false;
    const QString text = NameLines::cleaned(name);

    SettingsChange change;
    change.section = NameLines::sectionOfPort(port);
    // Keys are compared through inputOfKey, so an existing line spelled " 7" is the one changed
    // for input 6, not a second line added beside it.
    change.isKey = [input](const QString &key) { return NameLines::inputOfKey(key) == input; };
    change.key = QString::number(input + 1);
    if (!text.isEmpty())
        change.value = NameLines::valueOfName(text);
    else if (!presetName(port, input).isEmpty())
        change.value = QString(); // an empty name in the user's file hides the preset
    QString problem;
    if (!SettingsFile::change(SettingsFile::userFile(), change, &problem)) {
        if (error != nullptr)
            *error = QStringLiteral("Cannot save the name of input %1 on COM%2 in %3.")
                         .arg(input + 1)
                         .arg(port + 1)
                         .arg(problem);
        return false;
    }

    QString &kept = m_names[static_cast<size_t>(port)][static_cast<size_t>(input)];
    // The kept name is the cleaned text, so saving the same name again rewrites the file but emits
    // nothing.
    if (kept != text) {
        kept = text;
        emit changed(port, input);
    }
    return true;
}

} // namespace kv17
