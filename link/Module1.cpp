#include "Module1.h"

#include "LibraryLoader.h"

#include <array>
#include <cstdio>

namespace {

// Looks a routine up with the type of its declaration in quarn.h.
template <typename Routine> Routine lookUp(void *handle, const char *name)
{
    return reinterpret_cast<Routine>(LibraryLoader::routine(handle, name));
}

} // namespace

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

    std::string reason;
    m_handle = LibraryLoader::load(m_libraryName, reason);
    if (m_handle == nullptr) {
        std::fprintf(stderr, "kv17: cannot load the serial link library %s: %s\n",
                     m_libraryName.c_str(), reason.c_str());
        return false;
    }

    auto open = lookUp<decltype(m_open)>(m_handle, "OPENCOM");
    auto close = lookUp<decltype(m_close)>(m_handle, "CLOSECOM");
    auto send = lookUp<decltype(m_send)>(m_handle, "SENDBYTE");
    auto read = lookUp<decltype(m_read)>(m_handle, "READBYTE");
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
    // An older library has only the four; the rest is optional.
    m_lastError = lookUp<decltype(m_lastError)>(m_handle, "LASTERROR");
    m_linkState = lookUp<decltype(m_linkState)>(m_handle, "LINKSTATE");
    m_portDevice = lookUp<decltype(m_portDevice)>(m_handle, "PORTDEVICE");
    m_setPortDevice = lookUp<decltype(m_setPortDevice)>(m_handle, "SETPORTDEVICE");
    m_portHandle = lookUp<decltype(m_portHandle)>(m_handle, "PORTHANDLE");
    return true;
}

int16_t Module1::OPENCOM(const std::string &settings)
{
    if (!ensureLoaded())
        return 0;
    const int16_t result = m_open(settings.c_str());
    m_portOpen = result != 0;
    return result;
}

int16_t Module1::CLOSECOM()
{
    m_portOpen = false;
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

std::string Module1::LASTERROR()
{
    if (!ensureLoaded() || m_lastError == nullptr)
        return {};
    const char *text = m_lastError();
    // Copied at once: the library's text lasts only until its next call.
    return text != nullptr ? std::string(text) : std::string();
}

int16_t Module1::LINKSTATE()
{
    if (!ensureLoaded())
        return kNoPort;
    if (m_linkState == nullptr)
        return m_portOpen ? kLinkLive : kNoPort;
    return m_linkState();
}

SerialLink::MappingSource Module1::PORTDEVICE(int16_t port, std::string &device)
{
    device.clear();
    if (!ensureLoaded() || m_portDevice == nullptr)
        return MappingSource::None;
    // Device paths are short; a path that does not fit is no path we could open.
    std::array<char, 4096> buffer{};
    const int16_t source = m_portDevice(port, buffer.data(), static_cast<int16_t>(buffer.size()));
    if (source < static_cast<int16_t>(MappingSource::Environment) ||
        source > static_cast<int16_t>(MappingSource::Default))
        return MappingSource::None;
    device = buffer.data();
    return static_cast<MappingSource>(source);
}

bool Module1::SETPORTDEVICE(int16_t port, const std::string &device)
{
    if (!ensureLoaded() || m_setPortDevice == nullptr)
        return false;
    return m_setPortDevice(port, device.c_str()) == 1;
}

int Module1::PORTHANDLE()
{
    if (!ensureLoaded() || m_portHandle == nullptr)
        return -1;
    return m_portHandle();
}
