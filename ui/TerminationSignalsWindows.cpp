// Stop requests on Windows: the console control events of a console that kv17
// runs in. The handler runs on a thread of its own that Windows starts for
// it and queues the signal to the window thread. Ctrl+C and Ctrl+Break
// return at once. A console's close must not: Windows ends the process as soon
// as the handler returns, and some 5 seconds after the close in any case, so
// the handler waits until kv17 has ended the normal way (the recording
// finished, the port closed and its line put back), which the end of main
// tells by this object's destruction, for a little less than that.
#include "TerminationSignals.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace {

// Below the time Windows gives a console's close before it ends the process.
constexpr DWORD kCloseWaitMs = 4500;

// One instance per process; the handler can reach nothing but this.
std::atomic<TerminationSignals *> g_instance{nullptr};
// Set once the program has ended; made once and kept for the process's life,
// since a handler may still wait on it while main returns.
HANDLE g_ended = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (TerminationSignals *instance = g_instance.load())
            QMetaObject::invokeMethod(instance, &TerminationSignals::received,
                                      Qt::QueuedConnection);
        if (event == CTRL_CLOSE_EVENT && g_ended != nullptr)
            WaitForSingleObject(g_ended, kCloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (g_ended == nullptr)
        g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(g_ended);
    g_instance = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals()
{
    g_instance = nullptr;
    // main made this object before the window, the link and the recording,
    // and it goes after them: the program's end is done. A handler waiting
    // for it returns, and Windows ends the process.
    if (g_ended != nullptr)
        SetEvent(g_ended);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void TerminationSignals::drain()
{
    emit received();
}
