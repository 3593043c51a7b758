// HistoryExport: what a history holds, saved to a CSV or VCD file in one go
// ("Export…" in the history window, and the benchmark). The file is written
// in large pieces; the kind follows the extension.
#pragma once

#include "ChangeHistory.h"

#include <string>

namespace kv17 {

class InputNames;

// Writes every record of history to path, replacing the file. names may be
// null. Returns an empty text on success, else what went wrong.
std::string exportHistory(const ChangeHistory &history, const InputNames *names,
                          const std::string &path);

} // namespace kv17
