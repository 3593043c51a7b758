// Where kv17.conf is on POSIX systems: the XDG configuration folders.
#include "SettingsFile.h"

#include <QStandardPaths>

namespace kv17::SettingsFile {

namespace {

// The leading slash lets it be appended straight to a folder path.
const QString kFileInFolder = QStringLiteral("/kv17/kv17.conf");

} // namespace

QString userFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + kFileInFolder;
}

QStringList presetFiles()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // Drops the user's own folder, so the user's file is never also a preset; the other folders
    // keep their order.
    folders.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QStringList files;
    for (const QString &folder : folders)
        files << folder + kFileInFolder;
    return files;
}

} // namespace kv17::SettingsFile
