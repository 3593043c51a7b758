// The boot clock on Windows: the interrupt time, which counts in 100 ns steps
// from the start and goes on counting while the machine sleeps or hibernates
// (unlike the "unbiased" interrupt time). Its precise reading came with
// Windows 10 and is looked up at run time: where it is missing (Wine 8), the
// performance counter stands in.
#include "BootClock.h"

#include <windows.h>

namespace kv17 {

namespace {

using InterruptTimeReader = VOID(WINAPI *)(PULONGLONG);

InterruptTimeReader interruptTimeReader()
{
    for (const wchar_t *library : {L"kernelbase.dll", L"kernel32.dll"}) {
        if (HMODULE module = GetModuleHandleW(library)) {
            if (FARPROC found = GetProcAddress(module, "QueryInterruptTimePrecise"))
                return reinterpret_cast<InterruptTimeReader>(reinterpret_cast<void *>(found));
        }
    }
    return nullptr;
}

} // namespace

int64_t BootClock::systemNs() noexcept
{
    static const InterruptTimeReader reader = interruptTimeReader();
    if (reader != nullptr) {
        ULONGLONG ticks = 0;
        reader(&ticks);
        return static_cast<int64_t>(ticks) * 100;
    }
    static const int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<int64_t>(value.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const int64_t ticks = count.QuadPart;
    return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

} // namespace kv17
