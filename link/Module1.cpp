#include "Module1.h"

#include <dlfcn.h>

#include <cstdio>

Module1::Module1(std::string libraryName) : m_libraryName(std::move(libraryName)) {}

Module1::~Module1()
{
    // The library stays loaded: a port it holds is closed by the window's
    // unload, and unloading code that may still own a descriptor buys nothing.
}

bool Module1::ensureLoaded()
{
    if (m_loadTried)
        return m_read != nullptr;
    m_loadTried = true;

    m_handle = dlopen(m_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char *reason = dlerror();
        std::fprintf(stderr, "kv17: cannot load the serial link library %s: %s\n",
                     m_libraryName.c_str(), reason ? reason : "unknown reason");
        return false;
    }

    auto open = reinterpret_cast<OpenFn>(dlsym(m_handle, "OPENCOM"));
    auto close = reinterpret_cast<CloseFn>(dlsym(m_handle, "CLOSECOM"));
    auto send = reinterpret_cast<SendFn>(dlsym(m_handle, "SENDBYTE"));
    auto read = reinterpret_cast<ReadFn>(dlsym(m_handle, "READBYTE"));
    if (open == nullptr || close == nullptr || send == nullptr || read == nullptr) {
        std::fprintf(stderr,
                     "kv17: the serial link library %s lacks a routine"
                     " (OPENCOM, CLOSECOM, SENDBYTE, READBYTE)\n",
                     m_libraryName.c_str());
        return false;
    }
    m_open = open;
    m_close = close;
    m_send = send;
    m_read = read;
    return true;
}

int16_t Module1::OPENCOM(const std::string &settings)
{
    return ensureLoaded() ? m_open(settings.c_str()) : 0;
}

int16_t Module1::CLOSECOM()
{
    return ensureLoaded() ? m_close() : 0;
}

int16_t Module1::SENDBYTE(int16_t value)
{
    return ensureLoaded() ? m_send(value) : 0;
}

int16_t Module1::READBYTE()
{
    return ensureLoaded() ? m_read() : -1;
}
