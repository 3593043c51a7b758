// SoakBench: the kv17 program (offscreen) under a line-rate flood for a long
// time, watched for growth of its resident memory. Run only with --soak.
#pragma once

#include "Report.h"

#include <chrono>
#include <string>

namespace bench {

bool benchSoak(std::chrono::seconds duration, Report &report, std::string &error);

} // namespace bench
