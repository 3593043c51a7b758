// PortWatch: what the port's session asks of the system about a port's device
// and its open line. Each platform's answers are in a file of their own
// (PortWatchPosix.cpp, PortWatchWindows.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

class QObject;

namespace kv17::PortWatch {

// What a device path leads to now, in a form that tells one device from
// another that later takes its place (a replugged adapter); nothing when the
// path leads nowhere.
std::optional<std::string> identityOf(const std::string &path);

// Whether a device is there and usable by this program.
bool isPresent(const std::string &path);

// Whether a session that lost its link retries a device that never went
// away, by default. On POSIX systems a device that goes away and comes back
// is seen doing so, and one that stayed would most likely only be lost again.
// On Windows a COM port's name can stay while its line is gone (a driver
// that keeps the port, Wine's ports mapped to a Linux path), so the device
// is tried again every while instead.
extern const bool kRetryDeviceThatStays;

// Whether the full read takes its replies as their arrival is signalled, from
// the event loop. On POSIX systems the descriptor's readiness is exact. On
// Windows quarn.dll's arrival event was seen, under Wine, not to signal the
// first query's reply in time, so the full read waits in READBYTE there.
extern const bool kFullReadOnArrival;

// Calls arrived, on the caller's thread, whenever the link library's
// PORTHANDLE handle says bytes arrived (or the link was lost). The returned
// object is owned by parent; deleting it stops the watch.
QObject *watchArrivals(int handle, QObject *parent, std::function<void()> arrived);

} // namespace kv17::PortWatch
