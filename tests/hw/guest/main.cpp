// hw_guest: the checks of the hw stage, run inside the virtual machine on its
// real serial drivers. Each check prints one result line on the console; the
// host driver turns each into a CTest result. "--list" prints the names only,
// so that the build can make one CTest test per check.
#include "GuestCheck.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::vector<hw::Check> checks = hw::libraryChecks();
    for (auto more : {hw::unplugChecks, hw::programChecks, hw::windowChecks})
        for (hw::Check &check : more())
            checks.push_back(std::move(check));

    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const hw::Check &check : checks)
            std::printf("%s\n", check.name.c_str());
        return 0;
    }

    // The host answers on the console; its answers need not be echoed back.
    termios console{};
    if (tcgetattr(STDIN_FILENO, &console) == 0) {
        console.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &console);
    }
    int failed = 0;
    for (const hw::Check &check : checks) {
        const hw::Clock::time_point start = hw::Clock::now();
        const hw::Outcome outcome = check.run();
        std::string why = outcome.failure;
        for (char &c : why)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::printf("@@result %s %s%s%s (%.0f ms)\n", check.name.c_str(),
                    outcome.passed() ? "PASS" : "FAIL", why.empty() ? "" : " ", why.c_str(),
                    hw::millisecondsSince(start));
        std::fflush(stdout);
        failed += !outcome.passed();
    }
    return failed == 0 ? 0 : 1;
}
