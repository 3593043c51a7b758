// kv17-history-bench: speed and memory figures of the history front end over
// a million changes: the memory the history holds, the timeline's paint at
// full zoom-out, CSV and VCD export, and how late a Timer1-cadence tick runs
// while a 960-a-second feed of changes goes into the history with its window
// open and closed (side by side in one run). Prints one table.
#include "../Statistics.h"

#include <ChangeHistory.h>
#include <Form1.h>
#include <HistoryExport.h>
#include <HistoryKeeper.h>
#include <HistoryWindow.h>
#include <InputNames.h>
#include <Module1.h>
#include <PortSession.h>
#include <SimulatorProcess.h>
#include <Timeline.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

using namespace kv17;
using bench::Clock;
using bench::millisecondsSince;

namespace {

constexpr size_t kMillion = 1'000'000;

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// CPU time of this thread, in ms: the machine is shared, and wall time there
// counts the other programs' turns too.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void row(const char *section, const char *figure, double value, const char *goal = "")
{
    std::printf("| %s | %s | %.2f | %s |\n", section, figure, value, goal);
    std::fflush(stdout);
}

// A million state reports at line rate (about one a millisecond), spread
// over the inputs, with a link event every 100,000.
void fill(ChangeHistory &history, size_t count)
{
    auto monotonic = kv17::BootClock::now() - std::chrono::milliseconds(count + 1000);
    auto wall = std::chrono::system_clock::now() - std::chrono::milliseconds(count + 1000);
    uint64_t sequence = 0;
    std::array<bool, 30> on{};
    for (size_t i = 0; i < count; ++i) {
        monotonic += std::chrono::microseconds(1042);
        wall += std::chrono::microseconds(1042);
        const EventStamp stamp{monotonic, wall, ++sequence};
        if (i % 100'000 == 0) {
            history.append(
                LinkEvent{i % 200'000 == 0 ? LinkEventKind::Connected : LinkEventKind::Lost, 0,
                          "/dev/ttyUSB0", "", stamp});
            continue;
        }
        // Inputs change at rates from every 30th report to rarely.
        const int input = static_cast<int>((i * 7 + i / 1000) % 30);
        on[static_cast<size_t>(input)] = !on[static_cast<size_t>(input)];
        history.append(
            InputChange{input, on[static_cast<size_t>(input)], ChangeSource::StateReport, stamp});
    }
}

void memoryFigures()
{
    const long before = residentKilobytes();
    ChangeHistory history;
    fill(history, kMillion);
    const long after = residentKilobytes();
    row("memory", "held by the history, a million changes (MB)",
        static_cast<double>(history.memoryUsed()) / 1e6, "<= 32");
    row("memory", "resident growth while filling it (MB)",
        static_cast<double>(after - before) / 1024.0);
    fill(history, kMillion / 2);
    row("memory", "held after 1.5 million (oldest dropped) (MB)",
        static_cast<double>(history.memoryUsed()) / 1e6, "<= 32");
}

void paintFigures(const ChangeHistory &history)
{
    Timeline timeline(history, nullptr);
    timeline.resize(1600, timeline.minimumHeight());
    timeline.setFollow(false);
    timeline.showAll();
    QImage image(timeline.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    std::vector<double> cpu;
    std::vector<double> traces;
    const QRect area(200, 0, 1400, timeline.height());
    // before() runs ahead of each paint, outside the timing.
    const auto measure = [&](const std::function<void()> &before) {
        paints.clear();
        cpu.clear();
        for (int run = 0; run < 60; ++run) {
            before();
            const auto start = Clock::now();
            const double startCpu = threadCpuMs();
            timeline.render(&image);
            cpu.push_back(threadCpuMs() - startCpu);
            paints.push_back(millisecondsSince(start));
        }
    };
    // A first paint fills the cache of the columns; the figures after it are
    // what each repaint of the view costs (a hover, a cursor, a sync).
    timeline.render(&image);
    measure([] {});
    row("timeline", "full zoom-out, 1600 px, paint p50 (ms)", bench::median(paints));
    row("timeline", "full zoom-out, 1600 px, paint p99 (ms)", bench::percentile(paints, 99),
        "< 16");
    row("timeline", "full zoom-out, 1600 px, paint CPU p50 (ms)", bench::median(cpu));
    row("timeline", "full zoom-out, 1600 px, paint CPU p99 (ms)", bench::percentile(cpu, 99),
        "< 16");
    for (int run = 0; run < 60; ++run) {
        const double start = threadCpuMs();
        const Timeline::Trace trace = timeline.trace(area);
        traces.push_back(threadCpuMs() - start);
    }
    row("timeline", "full zoom-out, the lines alone, CPU p50 (ms)", bench::median(traces));
    // Cold: another zoom level before each paint, so every column is computed.
    bool wider = false;
    measure([&] {
        wider = !wider;
        timeline.setRange(timeline.rightEdge(), timeline.span() + (wider ? 1'000'000 : -1'000'000));
    });
    row("timeline", "full zoom-out, a new zoom level each paint (cache cold), p50 (ms)",
        bench::median(paints));
    row("timeline", "full zoom-out, a new zoom level each paint (cache cold), p99 (ms)",
        bench::percentile(paints, 99));
    row("timeline", "full zoom-out, cache cold, CPU p50 (ms)", bench::median(cpu));
    row("timeline", "full zoom-out, cache cold, CPU p99 (ms)", bench::percentile(cpu, 99));
    timeline.setRange(timeline.rightEdge() - timeline.span() / 2, 10'000'000'000);
    timeline.render(&image);
    measure([] {});
    row("timeline", "10 s in the middle, paint p99 (ms)", bench::percentile(paints, 99), "< 16");
    row("timeline", "10 s in the middle, paint CPU p99 (ms)", bench::percentile(cpu, 99), "< 16");
    // What a paint costs with nothing to draw: the background, labels, axis.
    ChangeHistory empty;
    Timeline nothing(empty, nullptr);
    nothing.resize(timeline.size());
    cpu.clear();
    for (int run = 0; run < 60; ++run) {
        const double start = threadCpuMs();
        nothing.render(&image);
        cpu.push_back(threadCpuMs() - start);
    }
    row("timeline", "empty history, paint CPU p50 (ms)", bench::median(cpu));
}

void exportFigures(const ChangeHistory &history)
{
    QTemporaryDir dir;
    for (const char *extension : {"csv", "vcd"}) {
        const std::string path = dir.filePath(QStringLiteral("bench.") + extension).toStdString();
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            const std::string problem = exportHistory(history, nullptr, path);
            times.push_back(millisecondsSince(start));
            if (!problem.empty())
                std::fprintf(stderr, "export failed: %s\n", problem.c_str());
        }
        const double size = static_cast<double>(QFile(QString::fromStdString(path)).size()) / 1e6;
        const std::string figure =
            std::string("export of a million changes, ") + extension + ", best of 3 (ms)";
        row("export", figure.c_str(), bench::minimum(times), "< 2000");
        const std::string sizeFigure = std::string(extension) + " file size (MB)";
        row("export", sizeFigure.c_str(), size);
    }
}

// How late each tick of a 500 ms timer runs while changes come in at 960 a
// second, in bursts as the engine takes them when their bytes arrive.
std::vector<double> tickLateness(HistoryKeeper &keeper, std::chrono::seconds length)
{
    std::vector<double> lateness;
    QTimer feed;
    feed.setInterval(10);
    uint64_t sequence = 0;
    std::array<bool, 30> on{};
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const auto now = kv17::BootClock::now();
        const auto wall = std::chrono::system_clock::now();
        for (int i = 0; i < 10; ++i) {
            const int input = static_cast<int>(sequence % 30);
            on[static_cast<size_t>(input)] = !on[static_cast<size_t>(input)];
            keeper.add(InputChange{input, on[static_cast<size_t>(input)], ChangeSource::StateReport,
                                   EventStamp{now, wall, ++sequence}});
        }
    });
    QTimer tick;
    tick.setInterval(500);
    tick.setTimerType(Qt::PreciseTimer);
    auto expected = Clock::now() + std::chrono::milliseconds(500);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, millisecondsSince(expected)));
        expected = Clock::now() + std::chrono::milliseconds(500);
    });
    feed.start();
    tick.start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() <
           std::chrono::duration_cast<std::chrono::milliseconds>(length).count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return lateness;
}

void floodFigures()
{
    InputNames names;
    HistoryKeeper closed(&names);
    const auto withoutWindow = tickLateness(closed, std::chrono::seconds(15));
    HistoryKeeper open(&names);
    open.showWindow();
    const auto withWindow = tickLateness(open, std::chrono::seconds(15));
    row("flood 960/s", "500 ms tick lateness, history window closed: p50 (ms)",
        bench::median(withoutWindow));
    row("flood 960/s", "500 ms tick lateness, history window closed: max (ms)",
        bench::maximum(withoutWindow));
    row("flood 960/s", "500 ms tick lateness, history window open: p50 (ms)",
        bench::median(withWindow));
    row("flood 960/s", "500 ms tick lateness, history window open: max (ms)",
        bench::maximum(withWindow));
}

class TickClock final : public QObject
{
  public:
    Clock::time_point start = Clock::now();

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            start = Clock::now();
        return false;
    }
};

// The real window on the real library against kv17-sim flooding at line
// rate, its session feeding the history as kv17 does: how long each Timer1
// tick takes (the window does nothing else meanwhile) and how late a 10 ms
// timer fires at the worst (how long the window was blocked at once), with
// the history window closed and then open.
void windowFloodFigures()
{
    SimulatorProcess sim;
    if (!sim.start({"--flood", "--seed", "17"}, SimulatorProcess::Log::None)) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorString()));
        return;
    }
    qputenv("QUARN_COM1", QFile::encodeName(sim.terminal()));
    QTemporaryDir lock;
    qputenv("QUARN_LOCK_DIR", QFile::encodeName(lock.path()));
    Module1 link;
    Form1 form(link, [](QWidget *, const QString &, const QString &) {});
    InputNames names;
    HistoryKeeper keeper(&names);
    QObject::connect(&form.session(), &PortSession::inputChanged, &keeper,
                     qOverload<const InputChange &>(&HistoryKeeper::add));
    QObject::connect(&form.session(), &PortSession::linkEvent, &keeper,
                     qOverload<const LinkEvent &>(&HistoryKeeper::add));
    form.load();
    form.show();
    if (!QTest::qWaitFor([&] { return form.session().state() != PortSession::State::Reading; },
                         10000)) {
        std::fprintf(stderr, "the full read did not end\n");
        return;
    }
    QTimer *timer1 = form.findChild<QTimer *>("Timer1");
    if (timer1 == nullptr) {
        std::fprintf(stderr, "no Timer1\n");
        return;
    }
    // A tick's length: from the timer's event, which the filter sees before
    // QTimer emits timeout(), to the end of the window's own slot, after which
    // the lambda connected later runs.
    TickClock tickClock;
    timer1->installEventFilter(&tickClock);
    const auto measure = [&](std::chrono::seconds length, std::vector<double> &ticks,
                             std::vector<double> &blocked) {
        const QMetaObject::Connection afterTick =
            QObject::connect(timer1, &QTimer::timeout, &form,
                             [&] { ticks.push_back(millisecondsSince(tickClock.start)); });
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        auto last = Clock::now();
        const auto warmedUp = Clock::now() + std::chrono::seconds(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The first second holds the window's first paint (the history
            // window's too); after it, what the flood costs.
            if (Clock::now() >= warmedUp)
                blocked.push_back(std::max(0.0, millisecondsSince(last) - 10.0));
            last = Clock::now();
        });
        probe.start();
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() <
               std::chrono::duration_cast<std::chrono::milliseconds>(length).count())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(afterTick);
    };
    std::vector<double> closedTicks, closedBlocked, openTicks, openBlocked;
    measure(std::chrono::seconds(15), closedTicks, closedBlocked);
    keeper.showWindow();
    measure(std::chrono::seconds(15), openTicks, openBlocked);
    row("window flood", "changes the history took in 30 s",
        static_cast<double>(keeper.history().size()));
    row("window flood", "Timer1 tick, history closed: p50 (ms)", bench::median(closedTicks));
    row("window flood", "Timer1 tick, history closed: max (ms)", bench::maximum(closedTicks));
    row("window flood", "Timer1 tick, history open: p50 (ms)", bench::median(openTicks));
    row("window flood", "Timer1 tick, history open: max (ms)", bench::maximum(openTicks));
    row("window flood", "block of the event loop after the first second, history closed: p99 (ms)",
        bench::percentile(closedBlocked, 99));
    row("window flood",
        "longest block of the event loop after the first second, history closed (ms)",
        bench::maximum(closedBlocked));
    row("window flood", "block of the event loop after the first second, history open: p99 (ms)",
        bench::percentile(openBlocked, 99));
    row("window flood", "longest block of the event loop after the first second, history open (ms)",
        bench::maximum(openBlocked));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    std::printf("| Section | Figure | value | goal |\n|---|---|---:|---|\n");
    // --paint or --window: that section alone.
    if (argc > 1 && QByteArray(argv[1]) == "--window") {
        windowFloodFigures();
        return 0;
    }
    const bool paintOnly = argc > 1 && QByteArray(argv[1]) == "--paint";
    if (!paintOnly)
        memoryFigures();
    ChangeHistory history;
    fill(history, kMillion);
    paintFigures(history);
    if (paintOnly)
        return 0;

    exportFigures(history);
    floodFigures();
    windowFloodFigures();
    return 0;
}
