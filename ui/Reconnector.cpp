#include "Reconnector.h"

#include <QSettings>

namespace Reconnector {

namespace {

const char *const kSettingKey = "reconnect/automatic";

QSettings settings()
{
    return QSettings(QStringLiteral("kv17"), QStringLiteral("kv17"));
}

} // namespace

bool isEnabled()
{
    return settings().value(kSettingKey, false).toBool();
}

void setEnabled(bool enabled)
{
    settings().setValue(kSettingKey, enabled);
}

} // namespace Reconnector
