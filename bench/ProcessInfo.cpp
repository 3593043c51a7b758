#include "ProcessInfo.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace bench {

std::optional<double> cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // The command name may hold blanks and parentheses; fields go on after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    // Field 3 (state) comes first here; utime and stime are fields 14 and 15.
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    unsigned long long userTicks = 0, systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks))
        return std::nullopt;
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<double> statusKilobytes(pid_t pid, const std::string &field)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with(field + ":")) {
            std::istringstream value(line.substr(field.size() + 1));
            double kilobytes = 0;
            if (value >> kilobytes)
                return kilobytes;
        }
    }
    return std::nullopt;
}

} // namespace bench
