/*
 * Reads and writes one boolean setting: isEnabled looks it up in the user's settings file and then
 * in the preset files, and setEnabled writes it through SettingsFile::change to the user's file
 * only.
 */
#include "Reconnector.h"

#include <SettingsFile.h>

#include <QSettings>

#include <cstdio>

namespace Reconnector {

namespace {

const char *const kSection = "reconnect";
const char *const kKey = "automatic";

} // namespace

bool isEnabled()
{
    // The user's file first, then the presets: the first that says wins.
    const QString key = QStringLiteral("%1/%2").arg(kSection, kKey);
    // The user's file comes first in the list, so a saved choice overrides any preset; when no
    // file holds the key, the choice is off.
    for (const QString &file :
         QStringList{kv17::SettingsFile::userFile()} + kv17::SettingsFile::presetFiles()) {
        const QSettings settings(file, QSettings::IniFormat);
        if (settings.contains(key))
            return settings.value(key).toBool();
    }
    return false;
}

bool setEnabled(bool enabled)
{
    kv17::SettingsChange change;
    change.section = QString::fromLatin1(kSection);
    change.key = QString::fromLatin1(kKey);
    // The predicate matches only the exact key name.
    change.isKey = [](const QString &key) { return key == QLatin1String(kKey); };
    // Stored as the text true or false, which toBool in isEnabled reads back.
    change.value = enabled ? QStringLiteral("true") : QStringLiteral("false");
    QString problem;
    if (kv17::SettingsFile::change(kv17::SettingsFile::userFile(), change, &problem))
        return true;
    std::fprintf(stderr, "kv17: Cannot save \"Reconnect automatically\" in %s.\n",
                 qPrintable(problem));
    return false;
}

} // namespace Reconnector
