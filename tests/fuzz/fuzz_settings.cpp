// Fuzz target of the settings text parser quarn_parse_settings. The input is
// the text, copied into a buffer that ends right after its NUL, so that a read
// past the terminator is caught by AddressSanitizer.
//
// A small acceptor of its own decides what is well formed. The parser must
// agree with it both ways, fill the settings from the text, leave them alone
// when it refuses, and every accepted text must format back to itself.
#include <quarn_settings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Rate
{
    unsigned long baud;
    speed_t speed;
};

constexpr Rate kRates[] = {
    {110, B110},       {150, B150},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

struct Expected
{
    unsigned long port;
    unsigned long baud;
    speed_t speed;
    char parity;
    unsigned dataBits;
    unsigned stopBits;
};

// A decimal number without sign or leading zero, below 10^9.
std::optional<unsigned long> number(std::string_view text)
{
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<Expected> wellFormed(std::string_view text)
{
    if (!text.starts_with("COM"))
        return std::nullopt;
    const std::vector<std::string_view> halves = split(text.substr(3), ':');
    if (halves.size() != 2)
        return std::nullopt;
    const std::vector<std::string_view> fields = split(halves[1], ',');
    if (fields.size() != 4)
        return std::nullopt;
    const auto port = number(halves[0]);
    const auto baud = number(fields[0]);
    if (!port || *port > 255 || !baud)
        return std::nullopt;
    const Rate *rate = nullptr;
    for (const Rate &candidate : kRates)
        if (candidate.baud == *baud)
            rate = &candidate;
    if (rate == nullptr)
        return std::nullopt;
    if (fields[1] != "N" && fields[1] != "E" && fields[1] != "O")
        return std::nullopt;
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
        return std::nullopt;
    if (fields[3] != "1" && fields[3] != "2")
        return std::nullopt;
    return Expected{*port,
                    *baud,
                    rate->speed,
                    fields[1][0],
                    unsigned(fields[2][0] - '0'),
                    unsigned(fields[3][0] - '0')};
}

bool sameSettings(const quarn_settings &a, const quarn_settings &b)
{
    return a.port == b.port && a.baud == b.baud && a.speed == b.speed && a.parity == b.parity &&
           a.data_bits == b.data_bits && a.stop_bits == b.stop_bits;
}

[[noreturn]] void fail(const char *what, std::string_view text)
{
    std::fprintf(stderr, "fuzz_settings: %s for \"%.*s\"\n", what, int(text.size()), text.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly as long as the input plus its NUL; the text ends at the first NUL.
    char *buffer = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(buffer, data, size);
    buffer[size] = '\0';
    const std::string_view text(buffer);

    quarn_settings settings;
    std::memset(&settings, 0xA5, sizeof settings);
    quarn_settings untouched;
    std::memcpy(&untouched, &settings, sizeof settings);

    const int accepted = quarn_parse_settings(buffer, &settings);
    const std::optional<Expected> expected = wellFormed(text);
    if (accepted != 0 && accepted != 1)
        fail("a result other than 0 or 1", text);
    if (accepted == 0) {
        if (expected)
            fail("a well-formed text refused", text);
        if (std::memcmp(&settings, &untouched, sizeof settings) != 0)
            fail("settings changed by a refused text", text);
        std::free(buffer);
        return 0;
    }
    if (!expected)
        fail("a malformed text accepted", text);
    if (settings.port != expected->port || settings.baud != expected->baud ||
        settings.speed != expected->speed || settings.parity != expected->parity ||
        settings.data_bits != expected->dataBits || settings.stop_bits != expected->stopBits)
        fail("settings that differ from the text", text);
    if (quarn_bits_per_character(&settings) !=
        1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits)
        fail("a wrong character frame", text);

    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "COM%u:%lu,%c,%u,%u", settings.port, settings.baud,
                  settings.parity, settings.data_bits, settings.stop_bits);
    if (text != formatted)
        fail("a text that does not format back to itself", text);
    quarn_settings again{};
    if (quarn_parse_settings(formatted, &again) != 1 || !sameSettings(again, settings))
        fail("a formatted text that parses differently", text);

    std::free(buffer);
    return 0;
}
