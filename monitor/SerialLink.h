// SerialLink: what kv17 needs of the serial link, the narrow interface that the
// monitor logic and the window are written against. Module1 (link/) is the
// real one, over libquarn.so; tests and the benchmark put fakes in its place.
#pragma once

#include <cstdint>
#include <string>

class SerialLink
{
  public:
    // LINKSTATE's answers.
    static constexpr int16_t kNoPort = 0;
    static constexpr int16_t kLinkLive = 1;
    static constexpr int16_t kLinkLost = -1;

    // PORTDEVICE's answers: where the device of a port comes from.
    enum class MappingSource : int16_t {
        None = 0, // bad port number, or no answer
        Environment = 1,
        UserFile = 2,
        SystemFile = 3,
        Default = 4,
    };

    virtual ~SerialLink() = default;

    // Returns 0 when the port did not open, anything else when it did.
    virtual int16_t OPENCOM(const std::string &settings) = 0;
    virtual int16_t CLOSECOM() = 0;
    virtual int16_t SENDBYTE(int16_t value) = 0;
    // Returns the next received byte, 0 to 255, or -1 for none.
    virtual int16_t READBYTE() = 0;

    // Why the last open failed or the link was lost; empty once a port opens.
    virtual std::string LASTERROR() = 0;
    // kNoPort, kLinkLive or kLinkLost; does not wait.
    virtual int16_t LINKSTATE() = 0;
    // The device that COM`port` (1 to 4) resolves to now, and from where.
    virtual MappingSource PORTDEVICE(int16_t port, std::string &device) = 0;
    // Maps COM`port` to device in the user's mapping file; "" removes the
    // mapping. Returns whether the file was written.
    virtual bool SETPORTDEVICE(int16_t port, const std::string &device) = 0;

    // The open port's descriptor, for waiting until bytes arrive (poll, a
    // socket notifier) and nothing else: reading it would take bytes from the
    // link. -1 while no port is open, or where the link cannot tell; then
    // bytes are only taken when someone asks.
    virtual int PORTHANDLE() { return -1; }
};
