// ProgramBench: the sections of the benchmark on the real kv17 program under the
// offscreen platform: its CPU use with a silent module and after the device
// went away, its peak resident memory, and how long it takes to start.
#pragma once

#include "BenchPlan.h"
#include "Report.h"

#include <string>

namespace bench {

bool benchProgramCpu(const BenchPlan &plan, Report &report, std::string &error);
// selfPath: this benchmark's own program, started again as the startup probe.
bool benchStartup(const BenchPlan &plan, const std::string &selfPath, Report &report,
                  std::string &error);

} // namespace bench
