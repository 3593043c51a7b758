// Test doubles for the monitor logic and the window: a SerialLink that answers
// from a script, with the times its bytes arrive, and an IndicatorPanel, both writing every call
// into one shared log so that tests can check the order of link calls and indicator updates
// together.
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
#include <map>
#include <thread>
#include <vector>

// A byte the module sends, arriving `after` the query it answers was sent.
struct TimedByte
{
    std::chrono::microseconds after;
    int16_t value;
};

// How long a prompt module takes to answer at 9600 baud: the query's byte
// and the reply's byte on the line, and a little more.
inline constexpr std::chrono::microseconds kScriptedReplyTime{2500};

// What the module sends for one query: its reply after kScriptedReplyTime,
// nothing (-1), or bytes at given times.
struct Answer
{
    std::vector<TimedByte> bytes;
    Answer(int16_t reply)
    {
        if (reply != -1)
            bytes.push_back({kScriptedReplyTime, reply});
    }
    Answer(std::initializer_list<TimedByte> timed) : bytes(timed) {}
};

class ScriptedLink final : public SerialLink
{
  public:
    explicit ScriptedLink(QStringList &log) : m_log(log) {}

    // What READBYTE returns, one value per call, oldest first: bytes already
    // waiting.
    std::deque<int16_t> incoming;
    // The module's answers, one per SENDBYTE, oldest first; their bytes
    // arrive on the clock below, relative to the query.
    std::deque<Answer> answers;
    // OPENCOM's result per settings text; any text not listed opens (1).
    QHash<QString, int16_t> openResults;
    // A line that never pauses: once set, a byte chatterByte arrives every
    // chatter from now on.
    std::chrono::microseconds chatter{0};
    int16_t chatterByte = 0x00;

    // A clock that moves as the link would make time pass: a READBYTE takes
    // readTime, and one that finds nothing waits as libquarn's does (100 ms
    // for a reply due, else two character times) or until the next byte
    // arrives. Code that reads the steady clock instead (the window) sees
    // the reply times too: READBYTE really sleeps until an answer's byte
    // arrives, a few milliseconds, unless realWaits is off.
    std::chrono::steady_clock::time_point now{};
    std::chrono::microseconds readTime{0};
    bool realWaits = true;
    static constexpr std::chrono::milliseconds kReplyWait{100};
    static constexpr std::chrono::milliseconds kIdleWait{2};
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
            for (const TimedByte &byte : answers.front().bytes)
                m_arriving.emplace(now + byte.after, byte.value);
            answers.pop_front();
        }
        m_replyDue = true;
        return 1;
    }
    int16_t READBYTE() override
    {
        m_log << "READBYTE";
        now += readTime;
        const auto wait = m_replyDue ? std::chrono::microseconds(kReplyWait)
                                     : std::chrono::microseconds(kIdleWait);
        m_replyDue = false;
        if (chatter.count() > 0 && (m_arriving.empty() || m_arriving.begin()->first > now + wait)) {
            if (m_nextChatter < now)
                m_nextChatter = now + chatter;
            m_arriving.emplace(m_nextChatter, chatterByte);
            m_nextChatter += chatter;
        }
        while (!m_arriving.empty() && m_arriving.begin()->first <= now) {
            incoming.push_back(m_arriving.begin()->second);
            m_arriving.erase(m_arriving.begin());
        }
        if (incoming.empty()) {
            if (m_arriving.empty() || m_arriving.begin()->first > now + wait) {
                now += wait;
                return -1;
            }
            if (realWaits)
                std::this_thread::sleep_for(m_arriving.begin()->first - now);
            now = m_arriving.begin()->first;
            incoming.push_back(m_arriving.begin()->second);
            m_arriving.erase(m_arriving.begin());
        }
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
    // Bytes on their way, by arrival time (equal times in the order sent).
    std::multimap<std::chrono::steady_clock::time_point, int16_t> m_arriving;
    std::chrono::steady_clock::time_point m_nextChatter{};
    bool m_replyDue = false;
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

// What a full read sends on a link whose module answers every query at
// once: the four queries in order, each after its reply. The reads between
// them depend on when bytes come; sentCalls leaves them out.
inline QStringList fullReadCalls()
{
    return {"SENDBYTE 0x20", "SENDBYTE 0x21", "SENDBYTE 0x22", "SENDBYTE 0x23"};
}

// Which of the four queries a script of replies answers (-1: none).
inline QList<bool> answeredBy(const QList<int> &replies)
{
    QList<bool> answered;
    for (int group = 0; group < 4; ++group)
        answered << (group < replies.size() && replies[group] != -1);
    return answered;
}

// The log without the indicator updates and the reads.
inline QStringList sentCalls(const QStringList &log)
{
    QStringList calls;
    for (const QString &entry : log)
        if (!entry.startsWith("SET ") && entry != "READBYTE")
            calls << entry;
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
