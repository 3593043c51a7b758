// LibraryLoader: loads a shared library by name at run time and finds its
// routines; each platform's way is in a file of its own
// (LibraryLoaderPosix.cpp, LibraryLoaderWindows.cpp).
#pragma once

#include <string>

namespace LibraryLoader {

// The loaded library, or nullptr with reason set to why not.
void *load(const std::string &name, std::string &reason);

// The routine called name in library, or nullptr.
void (*routine(void *library, const char *name))();

} // namespace LibraryLoader
