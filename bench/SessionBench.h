// SessionBench: the engine's port session (PortSession) on the real
// libquarn.so against kv17-sim: what waiting for bytes costs while the line
// is idle, how close the arrival stamps come to the simulator's send times
// under a line-rate flood, and how long the full read holds the event loop.
#pragma once

#include "BenchPlan.h"
#include "Report.h"

#include <string>

namespace bench {

bool benchSessionIdle(const BenchPlan &plan, Report &report, std::string &error);
bool benchStampError(const BenchPlan &plan, Report &report, std::string &error);
// The event loop while the session's full read runs: its longest hold, with a
// silent module (the longest read) and a prompt one.
bool benchFullReadEventLoop(const BenchPlan &plan, Report &report, std::string &error);

} // namespace bench
