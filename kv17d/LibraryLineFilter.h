// LibraryLineFilter: the serial link as kv17d's session sees it, the real one
// with the library's lines on standard error told once per reason. libquarn
// prints a line each time a port does not open (and for a malformed mapping
// file each time it reads one); a service that tries a busy port every few
// seconds would fill its journal with the same line. What the library prints
// during a call is caught, and a line is passed on only when it was not
// printed by the call before of the same routine; an open that succeeds
// starts afresh, so the next failure is told again.
#pragma once

#include <SerialLink.h>

#include <functional>
#include <set>
#include <string>

namespace kv17d {

class LibraryLineFilter final : public SerialLink
{
  public:
    explicit LibraryLineFilter(SerialLink &link) : m_link(link) {}

    int16_t OPENCOM(const std::string &settings) override;
    int16_t CLOSECOM() override { return m_link.CLOSECOM(); }
    int16_t SENDBYTE(int16_t value) override { return m_link.SENDBYTE(value); }
    int16_t READBYTE() override { return m_link.READBYTE(); }
    std::string LASTERROR() override { return m_link.LASTERROR(); }
    int16_t LINKSTATE() override { return m_link.LINKSTATE(); }
    MappingSource PORTDEVICE(int16_t port, std::string &device) override;
    bool SETPORTDEVICE(int16_t port, const std::string &device) override;
    int PORTHANDLE() override { return m_link.PORTHANDLE(); }

  private:
    using Lines = std::set<std::string>;
    // Runs call with standard error caught, then passes on the lines that
    // were not in told, and leaves in told the lines of this call.
    void filtered(const std::function<void()> &call, Lines &told);

    SerialLink &m_link;
    Lines m_openLines;
    Lines m_mappingLines;
};

} // namespace kv17d
