// history_record_probe: a recording in a process of its own, for the tests
// that kill it (-9) or run it as another user. Arguments: FILE [day|hour].
// Reads one event a line from standard input, stamped as it is read:
//   c INPUT ON     a state report (INPUT 0 to 29, ON 0 or 1)
//   l KIND PORT    a link event (KIND 0 connected, 1 connect failed, 2 lost, 3 closed)
// and answers each with "ok N" (N events so far) once it has been recorded.
// Prints "started PATH" or "failed MESSAGE" at the start and at a failure.
#include <Recording.h>

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    kv17::Recording recording(nullptr);
    QObject::connect(&recording, &kv17::Recording::started,
                     [](const QString &path, const QString &) {
                         std::printf("started %s\n", path.toLocal8Bit().constData());
                         std::fflush(stdout);
                     });
    QObject::connect(&recording, &kv17::Recording::failed, [](const QString &message) {
        std::printf("failed %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    const std::string split = argc > 2 ? argv[2] : "";
    recording.start(QString::fromLocal8Bit(argv[1]), split == "day" ? kv17::Recording::Split::Day
                                                     : split == "hour"
                                                         ? kv17::Recording::Split::Hour
                                                         : kv17::Recording::Split::None);

    uint64_t sequence = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        char what = 0;
        int first = 0;
        int second = 0;
        words >> what >> first >> second;
        const kv17::EventStamp stamp{kv17::BootClock::now(), std::chrono::system_clock::now(),
                                     ++sequence};
        if (what == 'c')
            recording.record(
                kv17::InputChange{first, second != 0, kv17::ChangeSource::StateReport, stamp});
        else if (what == 'l')
            recording.record(kv17::LinkEvent{static_cast<kv17::LinkEventKind>(first), second,
                                             "/dev/ttyUSB0", "", stamp});
        std::printf("ok %llu\n", static_cast<unsigned long long>(sequence));
        std::fflush(stdout);
    }
    recording.stop();
    return 0;
}
