// StartupProbe: the window's start-up timed from inside a process of its own.
// The benchmark starts itself again with --startup-probe; the probe builds
// QApplication and Form1, runs load() against the port in QUARN_COM1, shows
// the window and waits until it is exposed, and prints the steady clock at
// each step, so that the benchmark can measure from the moment it spawned it.
#pragma once

namespace bench {

inline constexpr const char *kStartupProbeOption = "--startup-probe";

int runStartupProbe(int argc, char **argv);

} // namespace bench
