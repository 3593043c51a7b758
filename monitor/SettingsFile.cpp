/*
 * Reads a settings file whole, and changes one under a lock: the path's symbolic links are
 * followed to the file they end at, anything but a plain file is refused, its folder is made, a
 * lock file beside it is taken, the current text is read and passed with the change to
 * changedSettings, and the result is written only when it differs. Every failure returns false
 * with a reason prefixed by the path.
 */
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <chrono>

namespace kv17::SettingsFile {

namespace {

constexpr std::chrono::seconds kLockWait{5};
// More links than this in a row are a loop.
constexpr int kMostLinks = 32;

// The file a write goes to: path itself, or where its chain of symbolic links
// ends (a link to a file not made yet included), so that the links stay.
bool writeTarget(const QString &path, QString &target, QString &problem)
{
    target = QFileInfo(path).absoluteFilePath();
    // A link to a file not made yet still counts as a link, so the chain ends at the missing file;
    // 32 links are followed, and a 33rd fails.
    for (int links = 0; QFileInfo(target).isSymLink(); ++links) {
        if (links == kMostLinks) {
            problem = QStringLiteral("too many levels of symbolic links");
            return false;
        }
        target = QFileInfo(target).symLinkTarget();
    }
    return true;
}

} // namespace

QByteArray read(const QString &path)
{
    QFile file(path);
    // A missing file, a folder or an unreadable file all read as empty, just as an empty file
    // does.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool change(const QString &path, const SettingsChange &change, QString *error)
{
    QString target;
    QString problem;
    auto fail = [&](const QString &reason) {
        if (error != nullptr)
            *error = path + QStringLiteral(": ") + reason;
        return false;
    };
    if (!writeTarget(path, target, problem))
        return fail(problem);
    const QFileInfo info(target);
    if (info.exists() && !info.isFile())
        return fail(info.isDir() ? QStringLiteral("it is a folder, not a plain file")
                                 : QStringLiteral("it is not a plain file"));
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot make the folder ") + info.absolutePath());

    // Named after the resolved target, so writers reaching the file through different links share
    // one lock.
    QLockFile lock(target + QStringLiteral(".lock"));
    if (!lock.tryLock(static_cast<int>(std::chrono::milliseconds(kLockWait).count())))
        return fail(lock.error() == QLockFile::LockFailedError
                        ? QStringLiteral("another program holds its lock file ") + target +
                              QStringLiteral(".lock")
                        : QStringLiteral("cannot make its lock file ") + target +
                              QStringLiteral(".lock"));

    QByteArray content;
    if (info.exists()) {
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return fail(file.errorString());
    }
    const QByteArray changed = changedSettings(content, change);
    // Nothing is written when the change alters nothing, and a missing file is then not created.
    if (changed == content)
        return true;

    // QSaveFile writes elsewhere and replaces the target only on commit, so a reader never sees
    // half a file.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(changed) != changed.size() || !file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace kv17::SettingsFile
