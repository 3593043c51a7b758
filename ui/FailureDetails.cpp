/*
 * Turns the link library's reason into the sentences shown under the error title, naming the port
 * as COMn. sentence() trims the text, capitalises its first letter and adds a final full stop.
 * deviceOr() writes "its device" when no device is known.
 */
#include "FailureDetails.h"

namespace FailureDetails {

namespace {

QString portName(int port)
{
    return QStringLiteral("COM%1").arg(port + 1);
}

// For example, "  cannot open COM2 " becomes "Cannot open COM2."; an empty reason stays empty.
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
    // A reason that already names the port is used alone, so the port is not named twice.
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
    // The library names the port and the device it had open first
    // ("COM1 on /dev/ttyUSB0: the device was disconnected"); that device is
    // the one to name, as the mapping may have changed since.
    QString why = reason.trimmed();
    QString lostDevice = device;
    const QString named = portName(port) + QStringLiteral(" on ");
    // For example, "COM1 on /dev/ttyUSB0: the device was disconnected" gives lostDevice
    // "/dev/ttyUSB0" and why "the device was disconnected". colon > named.size() requires a
    // non-empty device name between them.
    const qsizetype colon = why.indexOf(QStringLiteral(": "), named.size());
    if (why.startsWith(named) && colon > named.size()) {
        lostDevice = why.mid(named.size(), colon - named.size());
        why = why.mid(colon + 2);
    }
    QString text =
        QStringLiteral("The link to %1 on %2 was lost").arg(portName(port), deviceOr(lostDevice));
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    text = sentence(text);
    // The second line depends on whether the session will reconnect by itself.
    text += QLatin1Char('\n');
    if (reconnecting)
        text += QStringLiteral("kv17 connects again once the device is back.");
    else
        text += QStringLiteral("Check the cable and the device, then press %1 to connect again.")
                    .arg(portName(port));
    return text;
}

} // namespace FailureDetails
