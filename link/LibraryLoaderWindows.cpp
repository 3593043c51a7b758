// Loading the link library on Windows: LoadLibraryEx from the program's own
// folder and the system folder only, never the current folder, so that a
// quarn.dll planted beside a document cannot be loaded in its place.
#include "LibraryLoader.h"
#include "Module1.h"

#include <WideText.h>

#include <windows.h>

const char *const Module1::kLibraryName = "quarn.dll";

namespace LibraryLoader {

namespace {

std::string windowsText(DWORD error)
{
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

} // namespace

void *load(const std::string &name, std::string &reason)
{
    const std::wstring wide = kv17::widen(name);
    // A bare name is looked for beside the program; a path is taken as it is.
    const bool bare = name.find_first_of("\\/") == std::string::npos;
    HMODULE library = LoadLibraryExW(
        wide.c_str(), nullptr,
        bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
    if (library == nullptr)
        reason = windowsText(GetLastError());
    return reinterpret_cast<void *>(library);
}

void (*routine(void *library, const char *name))()
{
    return reinterpret_cast<void (*)()>(
        reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name)));
}

} // namespace LibraryLoader
