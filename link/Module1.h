// Module1: the program's one way to the serial link library libquarn.so
// (quarn.dll on Windows).
//
// It loads the library by name at its first call and forwards to its routines.
// A library that cannot be loaded, or that lacks one of the four routines that
// carry the bytes, is reported once on standard error and then behaves like a
// link whose ports never open. The routines beyond the four (the reason for a
// failure, the link's state, the port mapping) are taken when the library has
// them; without them the link simply knows less.
#pragma once

#include <SerialLink.h>
#include <quarn.h>

#include <string>

class Module1 final : public SerialLink
{
  public:
    // libquarn.so, or quarn.dll on Windows (LibraryLoader*.cpp).
    static const char *const kLibraryName;

    explicit Module1(std::string libraryName = kLibraryName);
    ~Module1() override;
    Module1(const Module1 &) = delete;
    Module1 &operator=(const Module1 &) = delete;

    int16_t OPENCOM(const std::string &settings) override;
    int16_t CLOSECOM() override;
    int16_t SENDBYTE(int16_t value) override;
    int16_t READBYTE() override;

    std::string LASTERROR() override;
    int16_t LINKSTATE() override;
    MappingSource PORTDEVICE(int16_t port, std::string &device) override;
    bool SETPORTDEVICE(int16_t port, const std::string &device) override;
    int PORTHANDLE() override;

  private:
    // Loads the library on first use; true when the four routines are there.
    bool ensureLoaded();

    std::string m_libraryName;
    void *m_handle = nullptr;
    bool m_loadTried = false;
    // The routines' types come from the library's own header, so a changed
    // signature fails to compile rather than at run time.
    decltype(&::OPENCOM) m_open = nullptr;
    decltype(&::CLOSECOM) m_close = nullptr;
    decltype(&::SENDBYTE) m_send = nullptr;
    decltype(&::READBYTE) m_read = nullptr;
    decltype(&::LASTERROR) m_lastError = nullptr;
    decltype(&::LINKSTATE) m_linkState = nullptr;
    decltype(&::PORTDEVICE) m_portDevice = nullptr;
    decltype(&::SETPORTDEVICE) m_setPortDevice = nullptr;
    decltype(&::PORTHANDLE) m_portHandle = nullptr;
    // Whether a port is open, as far as this binding knows: LINKSTATE's
    // answer when the library has no routine for it.
    bool m_portOpen = false;
};
