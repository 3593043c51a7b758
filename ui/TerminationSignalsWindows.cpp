// Stop requests on Windows: the console control events of a console that kv17
// runs in. The handler runs on a thread of its own that Windows starts for
// it; it only queues the signal to the window thread, and returns at once so
// that a console close waits for kv17 to end the normal way.
#include "TerminationSignals.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace {

// One instance per process; the handler can reach nothing but this.
std::atomic<TerminationSignals *> g_instance{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (TerminationSignals *instance = g_instance.load())
            QMetaObject::invokeMethod(instance, &TerminationSignals::received, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    g_instance = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_instance = nullptr;
}

void TerminationSignals::drain()
{
    emit received();
}
