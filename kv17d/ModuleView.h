// ModuleView: what the publisher reads of the engine, so that it republishes
// the engine's own truth rather than a copy of its own: each input's value
// and whether the module's link is live. Daemon answers it from its port
// session; the publisher's tests answer it from a table.
#pragma once

#include <InputEvents.h>

namespace kv17d {

class ModuleView
{
  public:
    virtual ~ModuleView() = default;

    // Input 0 to 29: on, off, or unknown (no link, or its group did not answer).
    virtual kv17::InputValue value(int input) const = 0;
    // Whether the link to the module is live and its full read done.
    virtual bool live() const = 0;
};

} // namespace kv17d
