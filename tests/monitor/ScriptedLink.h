// Test doubles for the monitor logic and the window: a SerialLink that answers
// from a script, and an IndicatorPanel, both writing every call into one
// shared log so that tests can check the order of link calls and indicator
// updates together.
#pragma once

#include <IndicatorPanel.h>
#include <SerialLink.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <deque>

class ScriptedLink final : public SerialLink
{
  public:
    explicit ScriptedLink(QStringList &log) : m_log(log) {}

    // What READBYTE returns, one value per call, oldest first; -1 once empty.
    std::deque<int16_t> incoming;
    // OPENCOM's result per settings text; any text not listed opens (1).
    QHash<QString, int16_t> openResults;
    // A clock that moves only as READBYTE is called, by readTime a call: a
    // byte on a 9600 baud line that never pauses takes about a millisecond.
    std::chrono::steady_clock::time_point now{};
    std::chrono::microseconds readTime{0};
    std::chrono::steady_clock::time_point clock() const { return now; }

    // Why an open of a settings text fails (LASTERROR after it).
    QHash<QString, QString> openErrors;
    // The link is lost: LINKSTATE says so; READBYTE still hands out what
    // came in before (what is left in incoming).
    bool lost = false;
    QString lossReason = "COM1 on /dev/ttyUSB0: the device was disconnected";
    // PORTDEVICE's answers by port; SETPORTDEVICE writes here.
    QHash<int, QString> devices;

    int16_t OPENCOM(const std::string &settings) override
    {
        const QString text = QString::fromStdString(settings);
        m_log << "OPENCOM " + text;
        const int16_t result = openResults.value(text, 1);
        m_open = result != 0;
        lost = false;
        m_lastError = m_open ? QString() : openErrors.value(text, "no such device");
        return result;
    }
    int16_t CLOSECOM() override
    {
        m_log << "CLOSECOM";
        m_open = false;
        lost = false;
        return 1;
    }
    int16_t SENDBYTE(int16_t value) override
    {
        m_log << QStringLiteral("SENDBYTE 0x%1").arg(value, 2, 16, QLatin1Char('0'));
        return 1;
    }
    int16_t READBYTE() override
    {
        m_log << "READBYTE";
        now += readTime;
        if (incoming.empty())
            return -1;
        const int16_t value = incoming.front();
        incoming.pop_front();
        return value;
    }

    std::string LASTERROR() override { return (lost ? lossReason : m_lastError).toStdString(); }
    int16_t LINKSTATE() override
    {
        if (!m_open)
            return kNoPort;
        return lost ? kLinkLost : kLinkLive;
    }
    MappingSource PORTDEVICE(int16_t port, std::string &device) override
    {
        device = devices.value(port, QStringLiteral("/dev/ttyS%1").arg(port - 1)).toStdString();
        return devices.contains(port) ? MappingSource::UserFile : MappingSource::Default;
    }
    bool SETPORTDEVICE(int16_t port, const std::string &device) override
    {
        m_log
            << QStringLiteral("SETPORTDEVICE %1 %2").arg(port).arg(QString::fromStdString(device));
        if (device.empty())
            devices.remove(port);
        else
            devices[port] = QString::fromStdString(device);
        return true;
    }

  private:
    QStringList &m_log;
    bool m_open = false;
    QString m_lastError;
};

class RecordingPanel final : public IndicatorPanel
{
  public:
    explicit RecordingPanel(QStringList &log) : m_log(log)
    {
        shown.fill(-1);
        live.fill(false);
    }

    // What each indicator shows: 1 checked, 0 unchecked, -1 never set.
    std::array<int, 30> shown;
    // Whether each indicator passes for live; not logged.
    std::array<bool, 30> live;

    void setChecked(int input, bool checked) override
    {
        m_log << QStringLiteral("SET %1 %2").arg(input).arg(checked ? 1 : 0);
        shown.at(input) = checked ? 1 : 0;
    }
    void setLive(int input, bool isLive) override { live.at(input) = isLive; }

  private:
    QStringList &m_log;
};

// The link calls of a full read with the four queries.
inline QStringList fullReadCalls()
{
    QStringList calls;
    for (const char *query : {"0x20", "0x21", "0x22", "0x23"})
        calls << QStringLiteral("SENDBYTE %1").arg(QLatin1String(query)) << "READBYTE";
    return calls;
}

// The log without the indicator updates.
inline QStringList linkCalls(const QStringList &log)
{
    QStringList calls;
    for (const QString &entry : log)
        if (!entry.startsWith("SET "))
            calls << entry;
    return calls;
}
