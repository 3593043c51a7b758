// Where kv17.conf is on Windows: the user's roaming application data folder
// (%APPDATA%\kv17\kv17.conf), which an upgrade or uninstall of kv17 leaves
// alone and which follows the user from PC to PC in a domain.
#include "SettingsFile.h"

#include <QDir>

#include <shlobj.h>
#include <windows.h>

namespace kv17::SettingsFile {

QString userFile()
{
    QString folder;
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    return folder + QStringLiteral("/kv17/kv17.conf");
}

QStringList presetFiles()
{
    return {};
}

} // namespace kv17::SettingsFile
