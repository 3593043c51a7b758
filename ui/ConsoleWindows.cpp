// kv17's command line answers on Windows. Output that was redirected (a pipe
// or a file) gets the text as it is; otherwise the console of the program
// that started kv17 gets it, attached for the moment; a kv17 started from the
// Start menu or Explorer has neither, and shows the text in a message box.
#include "Console.h"

#include <WideText.h>

#include <windows.h>

namespace Console {

const char *const kPortsHelp =
    "Ports: COMn is the port in QUARN_COMn when that is set, else the one mapped in\n"
    "%APPDATA%\\quarn\\ports.conf, else Windows's own COMn (\\\\.\\COMn).\n";

namespace {

bool isRedirected(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

void show(DWORD which, const std::string &text, UINT icon)
{
    HANDLE handle = GetStdHandle(which);
    DWORD written = 0;
    if (isRedirected(handle)) {
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (attached) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The prompt was printed before kv17 wrote: start on a line of its own.
            const std::wstring wide = kv17::widen("\n" + text);
            WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            CloseHandle(console);
            return;
        }
    }
    MessageBoxW(nullptr, kv17::widen(text).c_str(), L"kv17", MB_OK | icon);
}

} // namespace

void out(const std::string &text)
{
    show(STD_OUTPUT_HANDLE, text, MB_ICONINFORMATION);
}

void error(const std::string &text)
{
    show(STD_ERROR_HANDLE, text, MB_ICONERROR);
}

} // namespace Console
