// Stand-ins that the benchmark puts around the real library and in place of
// the window's check boxes: a link whose empty reads wait the full reply wait
// (the variant the real tick is compared with), a link that counts the bytes
// it hands out, and an indicator panel that counts its updates.
#pragma once

#include "Statistics.h"

#include <IndicatorPanel.h>
#include <Protocol.h>
#include <SerialLink.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace bench {

// The reply wait of libquarn, which its header states.
inline constexpr std::chrono::milliseconds kReplyWait{100};

// Passes every call on to the real link; the wrappers below change READBYTE.
class ForwardingLink : public SerialLink
{
  public:
    explicit ForwardingLink(SerialLink &link) : m_link(link) {}

    int16_t OPENCOM(const std::string &settings) override { return m_link.OPENCOM(settings); }
    int16_t CLOSECOM() override { return m_link.CLOSECOM(); }
    int16_t SENDBYTE(int16_t value) override { return m_link.SENDBYTE(value); }
    int16_t READBYTE() override { return m_link.READBYTE(); }
    std::string LASTERROR() override { return m_link.LASTERROR(); }
    int16_t LINKSTATE() override { return m_link.LINKSTATE(); }
    MappingSource PORTDEVICE(int16_t port, std::string &device) override
    {
        return m_link.PORTDEVICE(port, device);
    }
    bool SETPORTDEVICE(int16_t port, const std::string &device) override
    {
        return m_link.SETPORTDEVICE(port, device);
    }

  private:
    SerialLink &m_link;
};

// Every READBYTE that finds nothing keeps asking the real library until a
// byte comes or the full reply wait has passed.
class FixedWaitLink final : public ForwardingLink
{
  public:
    using ForwardingLink::ForwardingLink;

    int16_t READBYTE() override
    {
        const Clock::time_point deadline = Clock::now() + kReplyWait;
        for (;;) {
            const int16_t value = ForwardingLink::READBYTE();
            if (value != kv17::kNoByte || Clock::now() >= deadline)
                return value;
        }
    }
};

class CountingLink final : public ForwardingLink
{
  public:
    using ForwardingLink::ForwardingLink;

    int16_t READBYTE() override
    {
        const int16_t value = ForwardingLink::READBYTE();
        if (value != kv17::kNoByte)
            ++bytesRead;
        return value;
    }

    uint64_t bytesRead = 0;
};

class CountingPanel final : public IndicatorPanel
{
  public:
    void setChecked(int input, bool checked) override
    {
        ++updates;
        shown[input] = checked;
    }
    void setLive(int, bool) override {}

    uint64_t updates = 0;
    std::array<bool, kv17::kInputCount> shown{};
};

} // namespace bench
