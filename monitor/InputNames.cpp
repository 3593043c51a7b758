#include "InputNames.h"

#include <QSettings>

namespace kv17 {

namespace {

QString groupOf(int port)
{
    return QStringLiteral("names.COM%1").arg(port + 1);
}

bool inRange(int port, int input)
{
    return port >= 0 && port < InputNames::kPortCount && input >= 0 &&
           input < InputNames::kInputCount;
}

} // namespace

InputNames::InputNames(QObject *parent) : QObject(parent)
{
    reload();
}

QString InputNames::cleaned(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        result += (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator)
                      ? QChar(' ')
                      : c;
    result = result.simplified();
    if (result.size() > kMaxLength)
        result = result.left(kMaxLength).trimmed();
    return result;
}

void InputNames::reload()
{
    QSettings settings("kv17", "kv17");
    for (int port = 0; port < kPortCount; ++port) {
        settings.beginGroup(groupOf(port));
        for (int input = 0; input < kInputCount; ++input)
            m_names[static_cast<size_t>(port)][static_cast<size_t>(input)] =
                cleaned(settings.value(QString::number(input + 1)).toString());
        settings.endGroup();
    }
}

QString InputNames::name(int port, int input) const
{
    if (!inRange(port, input))
        return {};
    return m_names[static_cast<size_t>(port)][static_cast<size_t>(input)];
}

void InputNames::setName(int port, int input, const QString &name)
{
    if (!inRange(port, input))
        return;
    const QString text = cleaned(name);
    QString &kept = m_names[static_cast<size_t>(port)][static_cast<size_t>(input)];

    QSettings settings("kv17", "kv17");
    settings.beginGroup(groupOf(port));
    const QString key = QString::number(input + 1);
    if (text.isEmpty()) {
        settings.remove(key);
        // A preset from the system's file shows through a removed key: an
        // empty value in the user's file hides it.
        if (!settings.value(key).toString().trimmed().isEmpty())
            settings.setValue(key, QString());
    } else {
        settings.setValue(key, text);
    }
    settings.endGroup();
    settings.sync();

    if (kept == text)
        return;
    kept = text;
    emit changed(port, input);
}

} // namespace kv17
