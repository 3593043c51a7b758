// Module1: the program's one way to the serial link library libquarn.so.
//
// SerialLink is the narrow interface the monitor logic is written against, so
// that it can be driven by a scripted fake in tests. Module1 is the real one:
// it loads the library by name at its first call and forwards to its four
// routines. A library that cannot be loaded, or that lacks a routine, is
// reported once on standard error and then behaves like a link whose ports
// never open.
#pragma once

#include <cstdint>
#include <string>

class SerialLink
{
  public:
    virtual ~SerialLink() = default;

    // Returns 0 when the port did not open, anything else when it did.
    virtual int16_t OPENCOM(const std::string &settings) = 0;
    virtual int16_t CLOSECOM() = 0;
    virtual int16_t SENDBYTE(int16_t value) = 0;
    // Returns the next received byte, 0 to 255, or -1 for none.
    virtual int16_t READBYTE() = 0;
};

class Module1 final : public SerialLink
{
  public:
    static constexpr const char *kLibraryName = "libquarn.so";

    explicit Module1(std::string libraryName = kLibraryName);
    ~Module1() override;
    Module1(const Module1 &) = delete;
    Module1 &operator=(const Module1 &) = delete;

    int16_t OPENCOM(const std::string &settings) override;
    int16_t CLOSECOM() override;
    int16_t SENDBYTE(int16_t value) override;
    int16_t READBYTE() override;

  private:
    using OpenFn = int16_t (*)(const char *);
    using CloseFn = int16_t (*)();
    using SendFn = int16_t (*)(int16_t);
    using ReadFn = int16_t (*)();

    // Loads the library on first use; true when all four routines are there.
    bool ensureLoaded();

    std::string m_libraryName;
    void *m_handle = nullptr;
    bool m_loadTried = false;
    OpenFn m_open = nullptr;
    CloseFn m_close = nullptr;
    SendFn m_send = nullptr;
    ReadFn m_read = nullptr;
};
