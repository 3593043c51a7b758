// WideText: UTF-8 text as Windows's UTF-16, for the Windows parts' calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kv17 {

inline std::wstring widen(std::string_view text)
{
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

} // namespace kv17
