// Test doubles for the monitor logic and the window: a SerialLink that answers
// from a script, and an IndicatorPanel, both writing every call into one
// shared log so that tests can check the order of link calls and indicator
// updates together.
#pragma once

#include <IndicatorPanel.h>
#include <Protocol.h>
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
    // The module's answers, one per SENDBYTE, oldest first: each goes to
    // incoming when its query is sent; -1 is a query left unanswered.
    std::deque<int16_t> answers;
    // Bytes that arrive once the query lateAfterQuery has been sent, after
    // what is incoming then (a -1 first stands for its read finding nothing).
    std::deque<int16_t> lateBytes;
    int16_t lateAfterQuery = -1;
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
        if (!answers.empty()) {
            if (answers.front() != -1)
                incoming.push_back(answers.front());
            answers.pop_front();
        }
        if (value == lateAfterQuery) {
            incoming.insert(incoming.end(), lateBytes.begin(), lateBytes.end());
            lateBytes.clear();
        }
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

// The link calls of a full read with the four queries. answered: which
// queries got a reply (all by default); after the first that got none the
// line is read until it has been quiet, which on this link means
// kSettleQuietReads empty reads; nothing came meanwhile, so the module is
// silent and later unanswered queries get no such wait.
inline QStringList fullReadCalls(const QList<bool> &answered = {true, true, true, true})
{
    QStringList calls;
    int group = 0;
    bool silent = false;
    for (const char *query : {"0x20", "0x21", "0x22", "0x23"}) {
        calls << QStringLiteral("SENDBYTE %1").arg(QLatin1String(query)) << "READBYTE";
        if (!answered.value(group++, false) && !silent) {
            for (int read = 0; read < kv17::kSettleQuietReads; ++read)
                calls << "READBYTE";
            silent = true;
        }
    }
    return calls;
}

// Which of the four queries a script of replies answers (-1: none).
inline QList<bool> answeredBy(const QList<int> &replies)
{
    QList<bool> answered;
    for (int group = 0; group < 4; ++group)
        answered << (group < replies.size() && replies[group] != -1);
    return answered;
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
