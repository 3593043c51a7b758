/*
 * Writes each input change and link event to a trace file as it arrives, through a TraceFormat
 * made for each file from its extension. openFile and closeFile are where every file begins and
 * ends; a failed open or write goes through abandon, which stops the timers and emits stopped,
 * then failed. m_inFile follows what the current file shows, so a split's new file begins with the
 * port, values and link state the last one ended with. While a file is open, one timer checks the
 * split boundary each second and another writes time marks when the format asks for them.
 */
#include "Recording.h"

#include "LocalZone.h"
#include "TimeText.h"

#include <BootClock.h>

#include <InputNames.h>

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace kv17 {

namespace {

// An idle recording still splits at its boundary, within this much.
constexpr std::chrono::seconds kSplitCheckInterval{1};

int64_t nowNs()
{
    return nanosecondsOf(BootClock::now());
}

int64_t nowWallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

Recording::Recording(const InputNames *names, QObject *parent)
    : QObject(parent), m_names(names), m_clocks{nowNs, nowWallMs}, m_splitTimer(new QTimer(this))
{
    m_splitTimer->setInterval(kSplitCheckInterval);
    // An event also checks the boundary; this timer makes an idle recording split too.
    connect(m_splitTimer, &QTimer::timeout, this,
            [this] { checkSplit(m_clocks.wallMs(), m_clocks.monotonicNs()); });
    // A coarse timer may fire 5 % late: a mark is due a second after the last time.
    m_markTimer.setSingleShot(true);
    m_markTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_markTimer, &QTimer::timeout, this, &Recording::markTime);
}

Recording::~Recording()
{
    // A dump ends with the time the recording ended, also at kv17's end.
    stop();
}

QString Recording::splitPath(const QString &path, Split split, int64_t wallMs)
{
    if (split == Split::None)
        return path;
    LocalTimeText local;
    // "2026-12-13 10:31:02.512": the date, and the hour for hourly files.
    const QString when = QString::fromStdString(local.text(wallMs));
    // From "2026-12-13 10:31:02.512" the date "2026-12-13", and for hours "2026-12-13_10h".
    QString stamp = when.left(10);
    if (split == Split::Hour) {
        stamp += "_" + when.mid(11, 2) + "h";
        // The hour the clocks are set back through comes twice: the second
        // one carries its offset ("_02h+0100"), so that it has a file of its own.
        if (LocalZone::hourRepeated(wallMs)) {
            // An offset of -210 minutes gives size 210, so 03 and 30: "-0330"; +60 gives "+0100".
            const int64_t minutes = local.offsetMs(wallMs) / 60'000;
            const int64_t size = minutes < 0 ? -minutes : minutes;
            stamp += QStringLiteral("%1%2%3")
                         .arg(minutes < 0 ? '-' : '+')
                         .arg(size / 60, 2, 10, QChar('0'))
                         .arg(size % 60, 2, 10, QChar('0'));
        }
    }
    const QFileInfo info(path);
    // Without this, "watch.vcd" would get QFileInfo's "." folder and become "./watch-….vcd".
    const QString folder = path.contains('/') ? info.path() + "/" : QString();
    const QString suffix = info.suffix();
    // "watch.vcd" gives base "watch" and "watch-2026-12-13.vcd"; "a.b.vcd" keeps "a.b"; "watch"
    // gets no extension.
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    return folder + base + "-" + stamp + (suffix.isEmpty() ? QString() : "." + suffix);
}

bool Recording::start(const QString &path, Split split)
{
    // Any file being written gets its end and stopped() is emitted before the new one begins.
    stop();
    m_path = path;
    m_split = split;
    // With no source, the file begins with port 0, every value unknown and the link not live.
    m_inFile = m_source ? m_source() : SessionState{};
    // openFile has already abandoned, so stopped() and failed() are out.
    if (!openFile(m_clocks.monotonicNs(), m_clocks.wallMs()))
        return false;
    if (m_split != Split::None)
        m_splitTimer->start();
    return true;
}

void Recording::stop()
{
    // With no file open, only the timers stop: no end text is written and stopped() is not
    // emitted.
    if (!m_file.isOpen()) {
        m_splitTimer->stop();
        m_markTimer.stop();
        return;
    }
    closeFile(m_clocks.monotonicNs());
    end();
}

void Recording::closeFile(int64_t monotonicNs)
{
    m_text.clear();
    // A failed end is only reported on standard error; the file is closed all the same and the
    // recording is not abandoned.
    m_format->end(m_text, monotonicNs);
    if (!m_text.empty() && !m_file.write(m_text))
        std::fprintf(stderr, "kv17: the end of %s was not written: %s\n", m_file.path().c_str(),
                     m_file.error().c_str());
    m_file.close();
}

void Recording::end()
{
    m_file.close();
    m_splitTimer->stop();
    m_markTimer.stop();
    emit stopped();
}

void Recording::abandon(const QString &message)
{
    // Whatever ends it (the first file, a split's, a write), the recording
    // ends here, once: no timer or later event tries the file again. Stopped
    // first, so that the menu no longer says "recording" while the message is up.
    end();
    fail(message);
}

bool Recording::openFile(int64_t monotonicNs, int64_t wallMs)
{
    const QString asked = splitPath(m_path, m_split, wallMs);
    const std::string askedPath = asked.toStdString();
    const TraceFormat::Kind kind = traceKindOf(askedPath);
    // A dump cannot be appended to: it starts anew, beside an existing one.
    const TraceFile::Mode mode =
        kind == TraceFormat::Kind::Vcd ? TraceFile::Mode::New : TraceFile::Mode::Append;
    if (!m_file.open(askedPath, mode)) {
        abandon(QStringLiteral("Cannot record to %1: %2.")
                    .arg(asked, QString::fromStdString(m_file.error())));
        return false;
    }

    // The file begins with what the previous file ended with, or what the source gave at start.
    TraceStart start;
    start.monotonicNs = monotonicNs;
    start.wallMs = wallMs;
    start.port = m_inFile.port;
    start.values = m_inFile.values;
    start.linkLive = m_inFile.linkLive;
    for (int input = 0; input < kInputCount; ++input)
        if (m_names != nullptr)
            start.names[static_cast<size_t>(input)] =
                m_names->name(m_inFile.port, input).toStdString();
    // A new format for each file, so what it keeps, such as when the next mark is due, begins anew
    // with the file.
    m_format = TraceFormat::create(kind);
    m_text.clear();
    m_format->begin(m_text, start, m_file.hadContent());
    m_boundaryMs = nextBoundary(wallMs);

    // The file opened can differ from the one asked for, when the asked name is taken.
    const QString opened = currentPath();
    const QString note =
        opened == asked
            ? QString()
            : QStringLiteral("%1 exists already; recording to %2 instead.").arg(asked, opened);
    if (!note.isEmpty())
        std::fprintf(stderr, "kv17: %s\n", note.toLocal8Bit().constData());
    write(m_text);
    // write abandons the recording on failure, and the file is then closed.
    if (!m_file.isOpen())
        return false;
    scheduleMark(monotonicNs);
    emit started(opened, note);
    return true;
}

int64_t Recording::nextBoundary(int64_t wallMs) const
{
    // No boundary, so checkSplit never starts another file.
    if (m_split == Split::None)
        return INT64_MAX;
    return LocalZone::nextPeriodStart(wallMs, m_split == Split::Hour ? LocalZone::kMsPerHour
                                                                     : LocalZone::kMsPerDay);
}

bool Recording::checkSplit(int64_t wallMs, int64_t monotonicNs)
{
    if (!m_file.isOpen() || wallMs < m_boundaryMs)
        return m_file.isOpen();
    closeFile(monotonicNs);
    // The old file's end and the new file's start share one instant, so no time falls between
    // files.
    return openFile(monotonicNs, wallMs);
}

void Recording::markTime()
{
    if (!m_file.isOpen())
        return;
    const int64_t now = m_clocks.monotonicNs();
    m_text.clear();
    m_format->mark(m_text, now);
    write(m_text);
    if (m_file.isOpen())
        scheduleMark(now);
}

// Events written since the last mark put the next one off: the timer then
// fires to find nothing due yet and waits for the rest.
void Recording::scheduleMark(int64_t monotonicNs)
{
    const int64_t due = m_format->nextMarkNs();
    if (due == INT64_MAX) {
        m_markTimer.stop();
        return;
    }
    constexpr int64_t kNsPerMs = 1'000'000;
    const int64_t most = std::chrono::nanoseconds(TraceFormat::kMarkInterval).count();
    // A mark already due fires at once; the wait never exceeds kMarkInterval. Rounding up keeps
    // the timer from firing early: 1,500,000 ns waits 2 ms.
    const int64_t waitNs = std::clamp<int64_t>(due - monotonicNs, 0, most);
    m_markTimer.start(std::chrono::milliseconds((waitNs + kNsPerMs - 1) / kNsPerMs));
}

void Recording::write(const std::string &text)
{
    if (text.empty() || m_file.write(text))
        return;
    abandon(QStringLiteral("Recording to %1 stopped: %2. What was written before is kept.")
                .arg(currentPath(), QString::fromStdString(m_file.error())));
}

void Recording::fail(const QString &message)
{
    const QString full = message + " kv17 goes on monitoring without recording.";
    std::fprintf(stderr, "kv17: %s\n", full.toLocal8Bit().constData());
    emit failed(full);
}

void Recording::followInFile(const HistoryRecord &record)
{
    if (record.isLink()) {
        m_inFile.port = record.port;
        m_inFile.linkLive = record.linkKind() == LinkEventKind::Connected;
        if (!m_inFile.linkLive)
            m_inFile.values.fill(InputValue::Unknown);
    } else {
        // Any nonzero value is On.
        m_inFile.values[static_cast<size_t>(record.input)] =
            record.value != 0 ? InputValue::On : InputValue::Off;
    }
}

void Recording::record(const InputChange &change)
{
    if (change.input < 0 || change.input >= kInputCount)
        return;
    if (!m_file.isOpen())
        return;
    // The change is stamped with the port the file follows.
    const HistoryRecord record = recordOf(change, m_inFile.port);
    // The event's own times pick its file, so an event after the boundary opens the next file
    // first; false means that file failed and the recording has ended.
    if (!checkSplit(record.wallMs, record.monotonicNs))
        return;
    m_text.clear();
    const std::string name = m_names != nullptr
                                 ? m_names->name(m_inFile.port, change.input).toStdString()
                                 : std::string();
    m_format->change(m_text, record, name);
    write(m_text);
    // Followed after the write, so the next split file begins with this event's effect.
    followInFile(record);
}

void Recording::record(const LinkEvent &event)
{
    if (!m_file.isOpen())
        return;
    const HistoryRecord record = recordOf(event);
    if (!checkSplit(record.wallMs, record.monotonicNs))
        return;
    m_text.clear();
    m_format->link(m_text, record, LinkDetails{event.device, event.reason});
    write(m_text);
    followInFile(record);
}

} // namespace kv17
