// kv17: shows the 30 inputs of the input module on a serial port.
#include "CommandLine.h"
#include "Form1.h"
#include "ProgramEnd.h"
#include "TerminationSignals.h"
#include "WindowMenus.h"

#include <HistoryKeeper.h>
#include <InputNames.h>
#include <Module1.h>

#include <QApplication>

#include <algorithm>

namespace {

// The history front end beside the window: the session's events go to the
// history (and the recording), the window's menus open the history window and
// start or stop the recording. The names are shared by both.
void connectHistory(kv17::PortSession &session, kv17::HistoryKeeper &history, WindowMenus &menus)
{
    QObject::connect(&session, &kv17::PortSession::inputChanged, &history,
                     qOverload<const kv17::InputChange &>(&kv17::HistoryKeeper::add));
    QObject::connect(&session, &kv17::PortSession::linkEvent, &history,
                     qOverload<const kv17::LinkEvent &>(&kv17::HistoryKeeper::add));
    // The indicators' tooltips show the names of the port the session is on.
    QObject::connect(&session, &kv17::PortSession::linkEvent, &menus,
                     [&menus](const kv17::LinkEvent &event) { menus.setPort(event.port); });

    kv17::Recording &recording = history.recording();
    // A recording begins with what the engine knows at its start.
    recording.setStateSource([&session] {
        kv17::Recording::SessionState state;
        state.port = std::max(session.port(), 0);
        state.linkLive = session.linkLive();
        for (int input = 0; input < kv17::kInputCount; ++input)
            state.values[static_cast<size_t>(input)] = session.value(input);
        return state;
    });
    QObject::connect(&menus, &WindowMenus::historyRequested, &history,
                     &kv17::HistoryKeeper::showWindow);
    QObject::connect(&menus, &WindowMenus::recordRequested, &recording,
                     [&recording](const QString &path) { recording.start(path); });
    QObject::connect(&menus, &WindowMenus::stopRecordingRequested, &recording,
                     &kv17::Recording::stop);
    QObject::connect(&recording, &kv17::Recording::started, &menus,
                     [&menus](const QString &path, const QString &note) {
                         menus.setRecordingPath(path);
                         if (!note.isEmpty())
                             menus.showRecordingProblem(note);
                     });
    QObject::connect(&recording, &kv17::Recording::stopped, &menus,
                     [&menus] { menus.setRecordingPath(QString()); });
    QObject::connect(&recording, &kv17::Recording::failed, &menus,
                     &WindowMenus::showRecordingProblem);
}

} // namespace

int main(int argc, char *argv[])
{
    // Before QApplication, which without a display would abort before kv17
    // could say anything.
    CommandLine::Parsed commandLine = CommandLine::parse(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;

    int qtArgc = commandLine.qtArgumentCount();
    QApplication app(qtArgc, commandLine.qtArguments.data());
    // From here on a hang-up, Ctrl+C or a stop request ends kv17 (ProgramEnd),
    // closing the port. (Before it no port is open.) Made before, so gone
    // after, everything the program's end finishes: on Windows a console's
    // close waits for its destruction.
    TerminationSignals stopRequests;
    // The name only, not a display name: Qt would append a display name to
    // every window caption.
    QApplication::setApplicationName("KV17");
    if (const auto status = CommandLine::refuseLeftovers(QApplication::arguments()))
        return *status;
    // Ties the window to its desktop entry, for the shell's icon and name.
    QGuiApplication::setDesktopFileName("io.github.kv17.kv17");

    Module1 link;
    Form1 form(link);
    kv17::InputNames names;
    kv17::HistoryKeeper history(&names);
    WindowMenus menus(&form, names);
    connectHistory(form.session(), history, menus);
    // Started before the window's load, so that its connect is recorded too.
    const CommandLine::Options &options = commandLine.options;
    if (!options.recordFile.empty())
        history.recording().start(QString::fromLocal8Bit(options.recordFile.c_str()),
                                  options.recordSplit == CommandLine::Options::RecordSplit::Day
                                      ? kv17::Recording::Split::Day
                                  : options.recordSplit == CommandLine::Options::RecordSplit::Hour
                                      ? kv17::Recording::Split::Hour
                                      : kv17::Recording::Split::None);

    // The main window's close, or a stop request, ends the program whatever
    // else is open.
    ProgramEnd programEnd(form, history);
    QObject::connect(&stopRequests, &TerminationSignals::received, &programEnd, &ProgramEnd::end);

    form.load();
    if (programEnd.stopRequested())
        return 0;
    form.show();
    return app.exec();
}
