// MonitorBench: the sections of the benchmark run in this process with the
// real libquarn.so and the program's monitor logic (InputMonitor) against
// kv17-sim: the idle tick, the full read, and the line-rate flood.
#pragma once

#include "BenchPlan.h"
#include "Report.h"

#include <string>

namespace bench {

bool benchIdleTick(const BenchPlan &plan, Report &report, std::string &error);
bool benchFullRead(const BenchPlan &plan, Report &report, std::string &error);
bool benchFlood(const BenchPlan &plan, Report &report, std::string &error);

} // namespace bench
