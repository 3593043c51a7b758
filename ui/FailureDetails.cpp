#include "FailureDetails.h"

namespace FailureDetails {

namespace {

QString portName(int port)
{
    return QStringLiteral("COM%1").arg(port + 1);
}

QString sentence(QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

QString deviceOr(const QString &device)
{
    return device.isEmpty() ? QStringLiteral("its device") : device;
}

} // namespace

QString openFailed(int port, const QString &device, const QString &reason)
{
    if (reason.contains(portName(port)))
        return sentence(reason);
    if (reason.trimmed().isEmpty())
        return sentence(
            QStringLiteral("cannot open %1 on %2").arg(portName(port), deviceOr(device)));
    return sentence(
        QStringLiteral("cannot open %1 on %2: %3").arg(portName(port), deviceOr(device), reason));
}

QString linkLost(int port, const QString &device, const QString &reason, bool reconnecting)
{
    QString text =
        QStringLiteral("The link to %1 on %2 was lost").arg(portName(port), deviceOr(device));
    if (!reason.trimmed().isEmpty())
        text += QStringLiteral(": ") + reason.trimmed();
    text = sentence(text);
    text += QLatin1Char('\n');
    if (reconnecting)
        text += QStringLiteral("kv17 connects again once the device is back.");
    else
        text += QStringLiteral("Check the cable and the device, then press %1 to connect again.")
                    .arg(portName(port));
    return text;
}

} // namespace FailureDetails
