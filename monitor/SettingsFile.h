// SettingsFile: where kv17.conf is, and the one way kv17 writes it. The
// user's file is kv17/kv17.conf in $XDG_CONFIG_HOME (~/.config); an
// administrator's presets are kv17/kv17.conf in each folder of
// $XDG_CONFIG_DIRS (/etc/xdg), the first one first; the user's file wins.
// On Windows the user's file is %APPDATA%\kv17\kv17.conf, and there are no
// presets (SettingsFolder*.cpp). A write changes one key's line
// (SettingsLines) and keeps every other byte; the file is replaced whole by a
// rename, so that a reader or a crash never sees half of it, a symbolic link
// stays and its target gets the new content, and two kv17 writing at once
// take turns (the lock file QSettings uses, kv17.conf.lock). Used by
// InputNames for the names and by the window's Reconnector.
#pragma once

#include "SettingsLines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kv17::SettingsFile {

QString userFile();
QStringList presetFiles();

// The file's bytes; empty when it is missing or cannot be read.
QByteArray read(const QString &path);

// Makes the change in the file at path. Returns false, with "PATH: reason"
// in *error, when the file could not be read or replaced; it is then as it
// was.
bool change(const QString &path, const SettingsChange &change, QString *error);

} // namespace kv17::SettingsFile
