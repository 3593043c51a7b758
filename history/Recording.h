// Recording: writes every change and link event to a file as it happens
// (kv17 --record FILE, or "Record to file…" in the window's menu), so that a
// long watch survives a crash: each event is written to the file the moment
// it is taken, nothing is held back. The kind follows the extension (.vcd or
// else CSV). With a split, a new file, named with its start's local date (and
// hour), begins at each local day (or hour) as the zone's rules give it; the
// hour that occurs twice when the clocks are set back has two files, the
// second named with its offset. A VCD is marked with the time at least
// every second while nothing changes (TraceFormat::mark), so that one cut
// short, or read while it grows, shows its values up to within a second of
// its end. A file that cannot be opened or written (the first one or a
// split's) ends the recording: stopped() and one message (failed(), and
// standard error); monitoring goes on, and what was written stays as it was.
#pragma once

#include "TraceFile.h"
#include "TraceFormat.h"

#include <InputEvents.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv17 {

class InputNames;

class Recording final : public QObject
{
    Q_OBJECT

  public:
    enum class Split { None, Hour, Day };

    // names may be null (no names in the files). Not owned.
    explicit Recording(const InputNames *names, QObject *parent = nullptr);
    ~Recording() override;

    // What the session knows: the port, each input's value, whether the link
    // is live.
    struct SessionState
    {
        int port = 0;
        std::array<InputValue, kInputCount> values = unknownValues();
        bool linkLive = false;

        static std::array<InputValue, kInputCount> unknownValues()
        {
            std::array<InputValue, kInputCount> values{};
            values.fill(InputValue::Unknown);
            return values;
        }
    };
    // Where a recording reads what the engine knows when it starts (the
    // values its file begins with); unset, nothing is known. The engine
    // keeps the truth: the recording only follows, while it writes a file,
    // what that file shows, so that a split file goes on from it.
    void setStateSource(std::function<SessionState()> source) { m_source = std::move(source); }

    // Where the recording reads the time of a file's start; the system's
    // clocks unless a test sets others.
    struct Clocks
    {
        std::function<int64_t()> monotonicNs;
        std::function<int64_t()> wallMs;
    };
    void setClocks(Clocks clocks) { m_clocks = std::move(clocks); }

    // Starts recording to path (ending any recording first). Returns false,
    // and emits stopped() and failed(), when the file cannot be opened.
    bool start(const QString &path, Split split = Split::None);
    void stop();

    bool isRecording() const { return m_file.isOpen(); }
    // The file being written now.
    QString currentPath() const { return QString::fromStdString(m_file.path()); }

    void record(const InputChange &change);
    void record(const LinkEvent &event);

    // The name a split file starting at wallMs gets: path's name with the
    // local date (and hour) before its extension ("watch-2026-10-25_02h.vcd";
    // the second time round of a repeated hour "watch-2026-10-25_02h+0100.vcd").
    static QString splitPath(const QString &path, Split split, int64_t wallMs);

  signals:
    // Recording began to path; note says anything the user should know
    // (another name was taken because the file existed).
    void started(const QString &path, const QString &note);
    void stopped();
    // A message for the user, for a file that could not be opened or written.
    void failed(const QString &message);

  private:
    // The one way of each: a file begins (at the start and at each split),
    // a file is finished with its end, the recording ends, and a recording
    // that cannot go on is abandoned with one message.
    bool openFile(int64_t monotonicNs, int64_t wallMs);
    void closeFile(int64_t monotonicNs);
    void end();
    void abandon(const QString &message);
    void write(const std::string &text);
    void fail(const QString &message);
    // Starts the next file when wallMs has passed the boundary. Returns
    // whether a file is being written afterwards.
    bool checkSplit(int64_t wallMs, int64_t monotonicNs);
    int64_t nextBoundary(int64_t wallMs) const;
    // What the file being written shows after record.
    void followInFile(const HistoryRecord &record);
    void markTime();
    void scheduleMark(int64_t monotonicNs);

    const InputNames *m_names;
    Clocks m_clocks;
    TraceFile m_file;
    std::unique_ptr<TraceFormat> m_format;
    QString m_path;
    Split m_split = Split::None;
    int64_t m_boundaryMs = 0;
    QTimer *m_splitTimer = nullptr;
    // Fires when the next time mark falls due; never while it is not.
    QTimer m_markTimer;
    std::string m_text;

    // The session's state, as the events tell it.
    std::function<SessionState()> m_source;
    SessionState m_inFile;
};

} // namespace kv17
