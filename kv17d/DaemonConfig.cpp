/*
 * Turns the text of kv17d's configuration into a DaemonConfig for one port, or into one failure
 * with its line. parseIni splits the text into sections and entries. Checker then makes two
 * passes: one over the section headers, which rejects unknown sections and notes which services
 * are asked for, and one over the entries, which rejects duplicates and hands each entry to the
 * reader for its section. The readers check every port's sections but store only the chosen
 * port's, and keep file names and lines in Checker fields. finish then applies [modbus.COMn]
 * overrides, reads passwords, checks rules that span keys and fills defaults.
 */
#include "DaemonConfig.h"

#include "IniFile.h"

#include <InputEvents.h>
#include <NameLines.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace kv17d {

namespace {

// The longest module id isValidModuleId accepts. moduleIdFromHostName keeps 5 characters fewer of
// the host name, so the "-comN" that finish appends still fits.
constexpr size_t kMaxModuleIdLength = 64;
// Counted in bytes, after readSecret has stripped the file's line end.
constexpr size_t kMaxPasswordLength = 65535;
constexpr const char *kTopicRule =
    "topic levels of UTF-8 text separated by '/', without blanks, +, # or $";
// names() indexes DaemonConfig's names array with the input that NameLines reports, so both must
// count the same inputs.
static_assert(kInputCount == kv17::NameLines::kInputCount);

// A failed check: the line to report and the message, which parseConfig copies into ConfigError.
// The line is 0 for the file as a whole or for a credential.
struct Failure
{
    int line;
    std::string message;
};

// Only these exact lower-case words and digits are accepted, so "On" or "Yes" gives nothing, and
// callers report that as malformed.
std::optional<bool> parseSwitch(const std::string &text)
{
    if (text == "on" || text == "yes" || text == "true" || text == "1")
        return true;
    if (text == "off" || text == "no" || text == "false" || text == "0")
        return false;
    return std::nullopt;
}

// Whether path names a regular file this process can read; why not otherwise.
std::string unreadableBecause(const std::string &path)
{
    struct stat info = {};
    // stat comes first, so a missing file or a directory gets its own reason instead of a generic
    // open failure.
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    std::ifstream file(path, std::ios::binary);
    // Opening can fail without errno being set, and EACCES is reported then.
    if (!file)
        return std::strerror(errno != 0 ? errno : EACCES);
    // An empty reason means readable; callers test it with empty().
    return {};
}

// Reads the whole file at path into secret. On false, problem gives the reason, and secret may
// still hold what was read.
bool readSecret(const std::string &path, std::string &secret, std::string &problem)
{
    problem = unreadableBecause(path);
    if (!problem.empty())
        return false;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    secret = content.str();
    // One line end after the password is the file's, not the password's.
    if (!secret.empty() && secret.back() == '\n')
        secret.pop_back();
    // A CR before that LF goes too, so "pw\r\n" gives "pw". "pw\n\n" keeps one LF and is refused
    // below as more than one line.
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    if (secret.empty()) {
        problem = "the file is empty";
        return false;
    }
    if (secret.size() > kMaxPasswordLength || secret.find('\n') != std::string::npos) {
        problem = "the file must hold the password on one line";
        return false;
    }
    return true;
}

// Only control bytes fail. Bytes from 0x80 pass, so UTF-8 validity has to be checked separately
// with codePoints.
bool isPrintable(const std::string &text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// The code points of well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF); nothing when text is not.
std::optional<std::vector<char32_t>> codePoints(const std::string &text)
{
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the sequence length. A continuation byte 0x80 to 0xBF, the leads
        // 0xC0 and 0xC1 (which can only start overlong forms) and 0xF5 to 0xFF (which start values
        // past U+10FFFF) all give 0.
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        // 0x7F >> length keeps the payload bits of the lead: 0x1F for 2 bytes, 0x0F for 3, 0x07
        // for 4. For "é", C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Each following byte must have the form 10xxxxxx. A sequence cut short by the end of
            // text was already refused by the length check above.
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong 2-byte forms are excluded by the lead range, so only 3- and 4-byte sequences
        // need a smallest value. E0 80 80 decodes to 0 and is refused.
        const char32_t smallest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// Blanks of any script, and the control characters (C0, DEL, C1), which MQTT
// allows in a topic but no subscriber can type or see.
bool isBlankOrControl(char32_t c)
{
    // U+0020 and below cover C0 and space, and U+007F to U+00A0 cover DEL, C1 and no-break space.
    // The rest are Unicode space separators, the line and paragraph separators, the zero-width
    // space and the byte order mark.
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A value as a message can quote it: bytes that are not printable UTF-8
// text as \xNN.
std::string quotable(const std::string &value)
{
    // Validity is judged for the whole value. In valid UTF-8, high bytes are kept so non-ASCII
    // text reads as written; otherwise every byte from 0x80 is escaped. "a\tb" comes out as
    // "a\x09b".
    const bool utf8 = codePoints(value).has_value();
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            char escaped[8];
            // "\xNN" takes 4 characters plus the terminating NUL, which fits in 8.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// Holds the state of one check: the port being configured, the environment used for credentials
// and defaults, the line of each key seen, and the names and lines that the final checks report.
// Nothing here is reset between calls, so each parseConfig builds a new Checker.
class Checker
{
  public:
    Checker(int port, const ConfigEnvironment &environment)
        : m_port(port), m_environment(environment)
    {
    }

    std::optional<Failure> check(const IniFile &file, DaemonConfig &config);

  private:
    std::optional<Failure> broker(const IniEntry &entry, BrokerSettings &broker);
    std::optional<Failure> topics(const IniEntry &entry, DaemonConfig &config);
    std::optional<Failure> portSection(const IniEntry &entry, int port, DaemonConfig &config);
    std::optional<Failure> names(const IniEntry &entry, int port, DaemonConfig &config);
    std::optional<Failure> modbus(const IniEntry &entry, DaemonConfig &config);
    std::optional<Failure> portModbus(const IniEntry &entry, int port);
    std::optional<Failure> web(const IniEntry &entry, WebSettings &web);
    std::optional<Failure> finishWeb(DaemonConfig &config);
    std::optional<Failure> finish(DaemonConfig &config);
    std::optional<Failure> finishBroker(DaemonConfig &config);

    // The value goes through quotable, so control bytes and invalid UTF-8 show as \xNN within the
    // one-line message.
    static Failure malformed(const IniEntry &entry, const std::string &expected)
    {
        return {entry.line, "malformed value \"" + quotable(entry.value) + "\" for \"" + entry.key +
                                "\" in [" + entry.section + "]: " + expected};
    }
    static Failure unknownKey(const IniEntry &entry)
    {
        return {entry.line, "unknown key \"" + entry.key + "\" in [" + entry.section + "]"};
    }

    int m_port;
    const ConfigEnvironment &m_environment;
    std::map<std::string, int> m_lines; // section + '\n' + key -> line
    // Line of the first [broker] header, reported when no host is given.
    int m_brokerLine = 0;
    // The [broker] password_file and its line. The file is read only in finishBroker, once it is
    // known whether a credential takes precedence.
    int m_passwordLine = 0;
    std::string m_passwordFile;
    // First line of cert_file or key_file in [broker], used by the tls and pairing failures.
    int m_certLine = 0;
    // Set when [broker] gives a port, so that tls does not replace it with 8883.
    bool m_portGiven = false;
    // [modbus.COMn] of this port: applied over [modbus] at the end.
    std::vector<IniEntry> m_portModbus;
    // Line of the first [web] header. A nonzero value also means config.web was created.
    int m_webLine = 0;
    // Line of listen in [web]. If it is still 0 at the end, [web] lacks listen.
    int m_webListenLine = 0;
    // The [web] password file and its line, read in finishWeb.
    int m_webPasswordLine = 0;
    std::string m_webPasswordFile;
    int m_webCertLine = 0;
};

// Sections are [broker], [topics], [modbus], [COMn], [names.COMn] and
// [modbus.COMn]; returns the port of the last three, -1 for the first three,
// -2 for an unknown one.
int portOfSection(const std::string &section, bool &names)
{
    names = section.starts_with("names.");
    const bool modbus = section.starts_with("modbus.");
    const std::string rest = names ? section.substr(6) : modbus ? section.substr(7) : section;
    // Ports come back as 0 to 3 for COM1 to COM4. "web" also gives -1. A "names." or "modbus."
    // prefix requires a port, so "names.COM5" or "modbus.x" gives -2, and so does any plain name
    // other than the four sections.
    if (rest.size() == 4 && rest.starts_with("COM") && rest[3] >= '1' && rest[3] <= '4')
        return rest[3] - '1';
    return names || modbus ||
                   (section != "broker" && section != "topics" && section != "modbus" &&
                    section != "web")
               ? -2
               : -1;
}

std::optional<Failure> Checker::check(const IniFile &file, DaemonConfig &config)
{
    // This first pass reads only headers, so the wanted services are known before any entry.
    // [modbus] or this port's [modbus.COMn] creates the Modbus settings that modbus() and finish
    // write into. [web] creates the settings that web() writes into.
    for (const auto &[section, line] : file.sections) {
        bool names = false;
        if (portOfSection(section, names) == -2)
            return Failure{line, "unknown section [" + section +
                                     "]; known are [broker], [topics], [modbus], [web], [COM1] "
                                     "to [COM4], [names.COM1] to [names.COM4] and [modbus.COM1] "
                                     "to [modbus.COM4]"};
        // A section header may repeat; the line of the first [broker] is kept.
        if (section == "broker" && m_brokerLine == 0)
            m_brokerLine = line;
        config.mqtt = config.mqtt || section == "broker";
        if ((section == "modbus" || section == "modbus." + kv17::portName(m_port)) &&
            !config.modbus)
            config.modbus.emplace();
        if (section == "web" && m_webLine == 0) {
            m_webLine = line;
            config.web.emplace();
        }
    }
    for (const IniEntry &entry : file.entries) {
        // The map key joins section and key, so a key repeated under a second header of the same
        // section still counts as given twice. The stored line is also read by finishBroker.
        const auto [it, inserted] = m_lines.emplace(entry.section + '\n' + entry.key, entry.line);
        if (!inserted)
            return Failure{entry.line, "\"" + entry.key + "\" in [" + entry.section +
                                           "] is given twice (first on line " +
                                           std::to_string(it->second) + ")"};
        bool names = false;
        // Every entry's section passed the first pass, so any section that reaches portSection is
        // a plain [COMn] and its port is 0 to 3.
        const int port = portOfSection(entry.section, names);
        std::optional<Failure> failure;
        // Other ports' sections are checked too, so a mistake under any port is reported whichever
        // port is being configured.
        if (entry.section == "broker")
            failure = broker(entry, config.broker);
        else if (entry.section == "topics")
            failure = topics(entry, config);
        else if (entry.section == "modbus")
            failure = modbus(entry, config);
        else if (entry.section.starts_with("modbus."))
            failure = portModbus(entry, port);
        else if (entry.section == "web")
            failure = web(entry, *config.web);
        else if (names)
            failure = this->names(entry, port, config);
        else
            failure = portSection(entry, port, config);
        if (failure)
            return failure;
    }
    return finish(config);
}

std::optional<Failure> Checker::broker(const IniEntry &entry, BrokerSettings &broker)
{
    const std::string &key = entry.key;
    const std::string &value = entry.value;
    if (key == "host") {
        if (value.find_first_of(" \t/") != std::string::npos || !isPrintable(value))
            return malformed(entry, "a host name or address");
        broker.host = value;
    } else if (key == "port") {
        if (!parseInteger(value, 1, 65535, broker.port))
            return malformed(entry, "a port number from 1 to 65535");
        m_portGiven = true;
    } else if (key == "client_id") {
        // The MQTT client refuses a client id or user name that is not UTF-8.
        if (!isPrintable(value) || !codePoints(value) || value.size() > 65535)
            return malformed(entry, "printable characters in UTF-8");
        broker.clientId = value;
    } else if (key == "username") {
        if (!isPrintable(value) || !codePoints(value))
            return malformed(entry, "printable characters in UTF-8");
        broker.username = value;
    } else if (key == "password_file") {
        // Only the name is kept here. finishBroker reads the file unless a credential takes
        // precedence.
        m_passwordFile = value;
        m_passwordLine = entry.line;
    } else if (key == "tls") {
        const auto on = parseSwitch(value);
        if (!on)
            return malformed(entry, "on or off");
        broker.tls = *on;
    } else if (key == "ca_file" || key == "cert_file" || key == "key_file") {
        // An empty value is accepted and stored; for ca_file that means the system's certificate
        // authorities.
        if (!value.empty()) {
            const std::string problem = unreadableBecause(value);
            if (!problem.empty())
                return Failure{entry.line, "cannot read " + key + " " + value + ": " + problem};
        }
        (key == "ca_file"     ? broker.caFile
         : key == "cert_file" ? broker.certFile
                              : broker.keyFile) = value;
        // ca_file alone does not set the line; finishBroker then falls back to ca_file's own line.
        if (key != "ca_file" && m_certLine == 0)
            m_certLine = entry.line;
    } else if (key == "qos") {
        if (!parseInteger(value, 0, 1, broker.qos))
            return malformed(entry, "0 or 1");
    } else if (key == "keepalive") {
        if (!parseInteger(value, 5, 3600, broker.keepAliveSeconds))
            return malformed(entry, "seconds from 5 to 3600");
    } else {
        return unknownKey(entry);
    }
    return std::nullopt;
}

std::optional<Failure> Checker::topics(const IniEntry &entry, DaemonConfig &config)
{
    if (entry.key == "prefix") {
        if (!isValidTopicPrefix(entry.value))
            return malformed(entry, kTopicRule);
        config.prefix = entry.value;
    } else if (entry.key == "discovery") {
        // An empty discovery switches discovery off, so it skips the topic rule that prefix must
        // meet.
        if (!entry.value.empty() && !isValidTopicPrefix(entry.value))
            return malformed(entry, std::string("empty, or ") + kTopicRule);
        config.discovery = entry.value;
    } else {
        return unknownKey(entry);
    }
    return std::nullopt;
}

std::optional<Failure> Checker::portSection(const IniEntry &entry, int port, DaemonConfig &config)
{
    // module and reconnect are checked under every [COMn] but stored only for m_port.
    if (entry.key == "module") {
        if (!isValidModuleId(entry.value))
            return malformed(entry, "1 to 64 letters, digits, '-' or '_'");
        if (port == m_port)
            config.module = entry.value;
    } else if (entry.key == "reconnect") {
        const auto on = parseSwitch(entry.value);
        if (!on)
            return malformed(entry, "on or off");
        if (port == m_port)
            config.reconnect = *on;
    } else {
        return unknownKey(entry);
    }
    return std::nullopt;
}

// Read as kv17 reads them, so that a line gives an input the same name in
// both programs; an empty name leaves the default.
std::optional<Failure> Checker::names(const IniEntry &entry, int port, DaemonConfig &config)
{
    const std::optional<int> input = kv17::NameLines::inputOfKey(QString::fromStdString(entry.key));
    if (!input)
        return Failure{entry.line, "unknown key \"" + entry.key + "\" in [" + entry.section +
                                       "]: inputs are numbered 1 to 30"};
    // The value arrives raw, because parseIni keeps [names.*] values as they stand. An empty
    // result is replaced with "Input n" in finish.
    if (port == m_port)
        config.names[static_cast<size_t>(*input)] =
            kv17::NameLines::nameOfValue(QString::fromStdString(entry.value)).toStdString();
    return std::nullopt;
}

std::optional<Failure> Checker::modbus(const IniEntry &entry, DaemonConfig &config)
{
    // setModbusKey returns what was expected, and "unknown key" is reported differently from the
    // rest. config.modbus exists because check created it for the [modbus] header.
    const std::optional<std::string> expected =
        setModbusKey(entry.key, entry.value, *config.modbus);
    if (expected && *expected == "unknown key")
        return unknownKey(entry);
    if (expected)
        return malformed(entry, *expected);
    return std::nullopt;
}

// Checked whichever port it is for; kept for the end when it is this one's.
std::optional<Failure> Checker::portModbus(const IniEntry &entry, int port)
{
    // Applying the value to a scratch copy checks it now, with its own line. The value reaches
    // config only in finish, after all of [modbus], so a port's value wins over the shared one
    // whatever their order in the file.
    ModbusSettings scratch;
    const std::optional<std::string> expected = setModbusKey(entry.key, entry.value, scratch);
    if (expected && *expected == "unknown key")
        return unknownKey(entry);
    if (expected)
        return malformed(entry, *expected);
    if (port == m_port)
        m_portModbus.push_back(entry);
    return std::nullopt;
}

std::optional<Failure> Checker::web(const IniEntry &entry, WebSettings &web)
{
    if (entry.key == "password_file") {
        m_webPasswordFile = entry.value;
        m_webPasswordLine = entry.line;
    } else if (entry.key == "cert_file" || entry.key == "key_file") {
        // Unlike [broker], an empty path is refused here, because stat fails on it.
        const std::string problem = unreadableBecause(entry.value);
        if (!problem.empty())
            return Failure{entry.line,
                           "cannot read " + entry.key + " " + entry.value + ": " + problem};
        (entry.key == "cert_file" ? web.certFile : web.keyFile) = entry.value;
        if (m_webCertLine == 0)
            m_webCertLine = entry.line;
    } else if (const std::optional<std::string> problem =
                   readWebEntry(entry.key, entry.value, web)) {
        return Failure{entry.line, *problem};
    } else if (entry.key == "listen") {
        m_webListenLine = entry.line;
    }
    return std::nullopt;
}

// The same password rules as the broker's: the systemd credential first,
// else the file named in [web].
std::optional<Failure> Checker::finishWeb(DaemonConfig &config)
{
    if (!config.web)
        return std::nullopt;
    WebSettings &web = *config.web;
    if (m_webListenLine == 0)
        return Failure{m_webLine, "[web] needs \"listen = HOST:PORT\""};
    if (web.certFile.empty() != web.keyFile.empty())
        return Failure{m_webCertLine, "cert_file and key_file go together in [web]"};
    std::string credential;
    if (!m_environment.credentialsDirectory.empty())
        credential = m_environment.credentialsDirectory + "/" + kWebPasswordCredential;
    // A credential that exists but cannot be read counts as absent, and the configured file is
    // used instead.
    const bool haveCredential = !credential.empty() && unreadableBecause(credential).empty();
    if (!m_webPasswordFile.empty() || haveCredential) {
        std::string password;
        std::string problem;
        const std::string &source = haveCredential ? credential : m_webPasswordFile;
        if (!readSecret(source, password, problem))
            return Failure{haveCredential ? 0 : m_webPasswordLine,
                           "cannot read the password from " + source + ": " + problem};
        web.password = std::move(password);
    }
    // A password or "open" is required only when the server does not listen on loopback.
    if (!web.loopback && !web.password && !web.open)
        return Failure{m_webListenLine,
                       "[web] listens on " + web.address() +
                           ", beyond this machine, without a password: give password_file, "
                           "or \"open = yes\" if an unauthenticated page on the network is "
                           "intended"};
    return std::nullopt;
}

std::optional<Failure> Checker::finish(DaemonConfig &config)
{
    // Overrides are applied last so that they win over [modbus]. Their values were already checked
    // in portModbus, so the result is not needed. config.modbus exists because check created it
    // for this port's [modbus.COMn].
    for (const IniEntry &entry : m_portModbus)
        setModbusKey(entry.key, entry.value, *config.modbus);
    if (!config.mqtt && !config.modbus && !config.web)
        return Failure{0, "nothing to serve: give [broker] to publish to MQTT, [modbus] for "
                          "Modbus TCP, [web] for kv17d's web page, or any of them"};
    // The web checks run before the broker's; only the first failure is reported.
    if (std::optional<Failure> failure = finishWeb(config))
        return failure;
    if (config.mqtt) {
        if (const std::optional<Failure> failure = finishBroker(config))
            return failure;
    }
    // Defaults come after the checks. With host "Plant.PC" and port 0, the module becomes
    // "plant-pc-com1" and the client id "kv17d-plant-pc-com1".
    if (config.module.empty())
        config.module =
            moduleIdFromHostName(m_environment.hostName) + "-com" + std::to_string(m_port + 1);
    if (config.broker.clientId.empty())
        config.broker.clientId = "kv17d-" + config.module;
    for (size_t i = 0; i < config.names.size(); ++i) {
        if (config.names[i].empty())
            config.names[i] = "Input " + std::to_string(i + 1);
    }
    return std::nullopt;
}

std::optional<Failure> Checker::finishBroker(DaemonConfig &config)
{
    BrokerSettings &broker = config.broker;
    if (broker.host.empty())
        return Failure{m_brokerLine, "no broker host: [broker] needs \"host = ...\""};
    // 8883 replaces the default only when no port was given, so "tls = on" together with "port =
    // 1883" keeps 1883.
    if (broker.tls && !m_portGiven)
        broker.port = 8883;
    // When m_certLine is 0, only ca_file can be set, so its line is in m_lines. key_file alone
    // passes this check and is reported by the pairing check below.
    if (!broker.tls && (!broker.caFile.empty() || !broker.certFile.empty()))
        return Failure{m_certLine != 0 ? m_certLine : m_lines["broker\nca_file"],
                       "certificate files are given but tls is off"};
    if (broker.certFile.empty() != broker.keyFile.empty())
        return Failure{m_certLine, "cert_file and key_file go together"};

    // Under the systemd unit the password comes as a credential, which only
    // this service can read; the file named in the configuration is the
    // fallback for a run by hand.
    std::string credential;
    if (!m_environment.credentialsDirectory.empty())
        credential = m_environment.credentialsDirectory + "/" + kPasswordCredential;
    const bool haveCredential = !credential.empty() && unreadableBecause(credential).empty();
    if (!m_passwordFile.empty() || haveCredential) {
        // A credential alone also needs a username, even when no password_file is configured.
        if (broker.username.empty())
            return Failure{m_passwordLine, "a password needs a username"};
        std::string password;
        std::string problem;
        const std::string &source = haveCredential ? credential : m_passwordFile;
        if (!readSecret(source, password, problem))
            return Failure{haveCredential ? 0 : m_passwordLine,
                           "cannot read the password from " + source + ": " + problem};
        broker.password = std::move(password);
    }
    return std::nullopt;
}

} // namespace

std::string ConfigError::text() const
{
    std::string text = "kv17d: " + file;
    if (line > 0)
        text += ":" + std::to_string(line);
    return text + ": " + message;
}

std::optional<DaemonConfig> parseConfig(const std::string &path, const std::string &text, int port,
                                        const ConfigEnvironment &environment, ConfigError &error)
{
    IniError iniError;
    // The predicate keeps [names.*] values unparsed, quotes and '#' included, so that names() can
    // read them as kv17 does. All other values are unquoted and cut at comments.
    const std::optional<IniFile> file = parseIni(
        text, iniError, [](const std::string &section) { return section.starts_with("names."); });
    if (!file) {
        error = {path, iniError.line, iniError.message};
        return std::nullopt;
    }
    DaemonConfig config;
    config.path = path;
    config.port = port;
    Checker checker(port, environment);
    if (const std::optional<Failure> failure = checker.check(*file, config)) {
        error = {path, failure->line, failure->message};
        return std::nullopt;
    }
    return config;
}

std::optional<DaemonConfig> loadConfig(const std::string &path, int port,
                                       const ConfigEnvironment &environment, ConfigError &error)
{
    // Checking first gives a reason, such as a directory. The read that follows is not checked
    // again.
    const std::string problem = unreadableBecause(path);
    if (!problem.empty()) {
        error = {path, 0, "cannot read the configuration: " + problem};
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return parseConfig(path, content.str(), port, environment, error);
}

std::string moduleIdFromHostName(const std::string &hostName)
{
    std::string id;
    // At most 59 characters of the host name are kept, so appending "-comN" in finish stays within
    // 64.
    for (const char c : hostName.substr(0, kMaxModuleIdLength - 5)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Upper case is lowered rather than replaced. '.' and every byte of a non-ASCII character
        // become '-'.
        id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : keep ? c : '-';
    }
    // An empty host name gives "kv17".
    return id.empty() ? std::string("kv17") : id;
}

bool isValidModuleId(const std::string &id)
{
    if (id.empty() || id.size() > kMaxModuleIdLength)
        return false;
    for (const char c : id) {
        // Upper case is accepted here, although moduleIdFromHostName only produces lower case.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool isValidTopicPrefix(const std::string &prefix)
{
    const std::optional<std::vector<char32_t>> points = codePoints(prefix);
    // A leading, trailing or doubled '/' would make an empty topic level. Searching the bytes for
    // "//" is enough, because '/' never occurs inside a multibyte UTF-8 sequence.
    if (!points || points->empty() || points->front() == '/' || points->back() == '/' ||
        prefix.find("//") != std::string::npos)
        return false;
    for (const char32_t c : *points) {
        // $ starts the broker's own topics ($SYS), which it keeps from clients.
        if (isBlankOrControl(c) || c == '+' || c == '#' || c == '$')
            return false;
    }
    return true;
}

} // namespace kv17d
