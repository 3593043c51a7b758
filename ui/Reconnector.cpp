#include "Reconnector.h"

#include <QFile>
#include <QSettings>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kSettingKey = "reconnect/automatic";

QSettings settings()
{
    return QSettings(QStringLiteral("kv17"), QStringLiteral("kv17"));
}

} // namespace

Reconnector::Reconnector(DeviceOfPort deviceOfPort, QObject *parent)
    : QObject(parent), m_deviceOfPort(std::move(deviceOfPort)), m_timer(new QTimer(this))
{
    m_timer->setInterval(kCheckInterval);
    connect(m_timer, &QTimer::timeout, this, &Reconnector::check);
}

bool Reconnector::isEnabled()
{
    return settings().value(kSettingKey, false).toBool();
}

void Reconnector::setEnabled(bool enabled)
{
    settings().setValue(kSettingKey, enabled);
}

void Reconnector::waitFor(int port)
{
    m_port = port;
    m_lostNode = identityOf(m_deviceOfPort(port));
    m_timer->start();
}

void Reconnector::stop()
{
    m_timer->stop();
    m_port = -1;
}

bool Reconnector::isWaiting() const
{
    return m_timer->isActive();
}

bool Reconnector::isPresent(const QString &device)
{
    if (device.isEmpty())
        return false;
    // A device node appears before udev has given it its group and mode;
    // waiting until it is open to us keeps the reconnect from failing on that.
    const QByteArray path = QFile::encodeName(device);
    return ::access(path.constData(), R_OK | W_OK) == 0;
}

Reconnector::NodeIdentity Reconnector::identityOf(const QString &device)
{
    struct stat status
    {
    };
    const QByteArray path = QFile::encodeName(device);
    if (device.isEmpty() || ::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<unsigned long>(status.st_dev),
                          static_cast<unsigned long>(status.st_ino));
}

void Reconnector::check()
{
    const QString device = m_deviceOfPort(m_port);
    if (!isPresent(device))
        return;
    const NodeIdentity node = identityOf(device);
    if (node && node == m_lostNode)
        return;
    const int port = m_port;
    stop();
    emit deviceBack(port);
}
