// ProcessInfo: what /proc tells about another process: CPU time used so far
// and memory figures from its status file.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace bench {

// utime + stime of all its threads, in seconds (clock-tick resolution).
std::optional<double> cpuSeconds(pid_t pid);

// A figure of /proc/<pid>/status in kB, such as "VmRSS" or "VmHWM".
std::optional<double> statusKilobytes(pid_t pid, const std::string &field);

} // namespace bench
