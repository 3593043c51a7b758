// InputState: the last state learned for each input, 0 (off) or 1 (on),
// indexed by input number. Owned by the window through InputMonitor.
#pragma once

#include "Protocol.h"

#include <array>
#include <cstdint>

using InputState = std::array<int16_t, kv17::kInputStateSize>;
