// Loading the link library on POSIX systems: dlopen, found through the
// program's run path.
#include "LibraryLoader.h"
#include "Module1.h"

#include <dlfcn.h>

const char *const Module1::kLibraryName = "libquarn.so";

namespace LibraryLoader {

void *load(const std::string &name, std::string &reason)
{
    void *library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *error = dlerror();
        reason = error != nullptr ? error : "unknown reason";
    }
    return library;
}

void (*routine(void *library, const char *name))()
{
    return reinterpret_cast<void (*)()>(dlsym(library, name));
}

} // namespace LibraryLoader
