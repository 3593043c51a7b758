// The port's device and its line on Windows. A COM port is a DOS device name
// (COM7, or \\.\COM7 as a path) that the driver creates while the device is
// there and removes when its adapter is pulled out; what it links to
// (\Device\VCP0, \Device\Serial0) tells one device from another. The line's
// arrivals are the event handle that the link library hands out.
#include "PortWatch.h"
#include "WideText.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <string_view>

namespace kv17::PortWatch {

const bool kRetryDeviceThatStays = true;
const bool kFullReadOnArrival = false;

namespace {

// The DOS device name of a path such as \\.\COM7 or COM7; other paths (a file
// name) have none.
std::wstring dosNameOf(const std::string &path)
{
    std::string_view name = path;
    for (std::string_view prefix : {R"(\\.\)", R"(\\?\)", "//./"}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos)
        return {};
    return widen(name);
}

} // namespace

std::optional<std::string> identityOf(const std::string &path)
{
    const std::wstring name = dosNameOf(path);
    if (name.empty()) {
        // A path of another kind: there when its file is.
        if (path.empty() || GetFileAttributesW(widen(path).c_str()) == INVALID_FILE_ATTRIBUTES)
            return std::nullopt;
        return path;
    }
    wchar_t target[1024];
    const DWORD length =
        QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target)));
    if (length == 0)
        return std::nullopt;
    std::string identity;
    for (const wchar_t *at = target; *at != L'\0'; ++at)
        identity += static_cast<char>(*at < 0x80 ? *at : '?');
    return identity;
}

bool isPresent(const std::string &path)
{
    return identityOf(path).has_value();
}

QObject *watchArrivals(int handle, QObject *parent, std::function<void()> arrived)
{
    // The library's handle is a manual-reset event that READBYTE resets once
    // it has returned every byte: the notifier fires until then.
    auto *notifier =
        new QWinEventNotifier(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, parent,
                     [arrived = std::move(arrived)] { arrived(); });
    return notifier;
}

} // namespace kv17::PortWatch
