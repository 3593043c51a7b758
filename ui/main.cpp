// kv17: shows the 30 inputs of the input module on a serial port.
#include "CommandLine.h"
#include "Form1.h"
#include "TerminationSignals.h"

#include <Module1.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before QApplication, which without a display would abort before kv17
    // could say anything.
    CommandLine::Parsed commandLine = CommandLine::parse(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;

    int qtArgc = commandLine.qtArgumentCount();
    QApplication app(qtArgc, commandLine.qtArguments.data());
    // From here on a hang-up, Ctrl+C or a stop request ends kv17 through the
    // window's close, which closes the port. (Before it no port is open.)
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

    bool stopping = false;
    QObject::connect(&stopRequests, &TerminationSignals::received, &form, [&] {
        stopping = true;
        // The failure message may be up, even before the window is shown.
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        form.close();
    });

    form.load();
    if (stopping)
        return 0;
    form.show();
    return app.exec();
}
