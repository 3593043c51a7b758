// kv17d's configuration: what a good file gives, defaults included, a table
// of lines read as written (comments, blanks, quotes, a byte order mark), a
// table of mistakes, each named with its line, and kv17d run on the shipped
// example with only the broker's host and port changed. The program's own
// answer to a bad file (status 78, one line, nothing published) is in
// tst_kv17d_broker.
#include "Kv17dProcess.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "SimulatorProcess.h"

#include <DaemonConfig.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using kv17d::ConfigEnvironment;
using kv17d::ConfigError;
using kv17d::DaemonConfig;

namespace {

// Test environment for every parse that does not pass its own. The first field is the base of the
// default module name: with a port index of 0, "Plant.PC-7" becomes "plant-pc-7-com1" in the rows
// below, so it is lowercased and its dot becomes a dash. The second field is left empty, so the
// password in goodFile comes from its password_file.
const ConfigEnvironment kEnvironment{"Plant.PC-7", ""};

// Truncates, so a path written twice holds only the new content. A failed open marks the test
// failed, but QVERIFY returns only from this helper, not from the calling slot.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

// Each slot builds configuration text in memory and hands it to kv17d::parseConfig directly,
// except shippedExampleRuns, which starts real processes.
class TestConfig : public QObject
{
    Q_OBJECT

  private slots:
    void goodFile();
    void defaults();
    void passwordFromTheCredential();
    void readAsWritten_data();
    void readAsWritten();
    void mistakes_data();
    void mistakes();
    void shippedExampleRuns();

  private:
    // Lives as long as the test object and is shared by all slots. Only goodFile writes into it.
    QTemporaryDir m_dir;
};

void TestConfig::goodFile()
{
    const QString password = m_dir.filePath("password");
    writeFile(password, "s3cret # not a comment\n");
    // Covers a comment after a value, an empty discovery, two port sections of which only one
    // applies, and a quoted name.
    const std::string text = "# kv17d for the press hall\n"
                             "[broker]\n"
                             "host = broker.plant   # required\n"
                             "port = 1884\n"
                             "client_id = press-1\n"
                             "username = kv17\n"
                             "password_file = " +
                             password.toStdString() +
                             "\n"
                             "qos = 0\n"
                             "[topics]\n"
                             "prefix = plant/hall-a\n"
                             "discovery =\n"
                             "[COM1]\n"
                             "module = press-1\n"
                             "reconnect = off\n"
                             "[COM2]\n"
                             "module = press-2\n"
                             "[names.COM1]\n"
                             "5 = Door closed\n"
                             "6 = \"Guard #2 open\"\n"
                             "[names.COM2]\n"
                             "5 = Other door\n";
    ConfigError error;
    // Port index 0 selects COM1, so [COM1] and [names.COM1] apply and [COM2] is ignored: module is
    // press-1, and input 5 is "Door closed", not "Other door".
    const auto config = kv17d::parseConfig("/etc/kv17/kv17d.conf", text, 0, kEnvironment, error);
    QVERIFY2(config, error.text().c_str());
    QCOMPARE(config->broker.host, std::string("broker.plant"));
    QCOMPARE(config->broker.port, 1884);
    QCOMPARE(config->broker.clientId, std::string("press-1"));
    QCOMPARE(config->broker.username, std::string("kv17"));
    QCOMPARE(config->broker.password.value_or(""), std::string("s3cret # not a comment"));
    QCOMPARE(config->broker.qos, 0);
    QCOMPARE(config->prefix, std::string("plant/hall-a"));
    // An empty discovery value stays empty here, while an empty client_id falls back to its
    // default (see the first readAsWritten row).
    QCOMPARE(config->discovery, std::string());
    QCOMPARE(config->module, std::string("press-1"));
    QCOMPARE(config->reconnect, false);
    // names is zero-based: key 5 lands at index 4. The quotes around "Guard #2 open" are removed
    // and the # kept. Input 7, never named, gets "Input 7".
    QCOMPARE(config->names[4], std::string("Door closed"));
    QCOMPARE(config->names[5], std::string("Guard #2 open"));
    QCOMPARE(config->names[6], std::string("Input 7"));
}

void TestConfig::defaults()
{
    ConfigError error;
    // Index 2 selects COM3, so the module becomes "plant-pc-7-com3" and the client id is that
    // module prefixed with "kv17d-".
    const auto config =
        kv17d::parseConfig("kv17d.conf", "[broker]\nhost = localhost\n", 2, kEnvironment, error);
    QVERIFY2(config, error.text().c_str());
    QCOMPARE(config->broker.port, 1883);
    QCOMPARE(config->broker.qos, 1);
    QCOMPARE(config->broker.tls, false);
    QVERIFY(!config->broker.password);
    QCOMPARE(config->prefix, std::string("kv17"));
    QCOMPARE(config->discovery, std::string("homeassistant"));
    QCOMPARE(config->module, std::string("plant-pc-7-com3"));
    QCOMPARE(config->broker.clientId, std::string("kv17d-plant-pc-7-com3"));
    QCOMPARE(config->reconnect, true);

    // Setting tls on without a port moves the default port from 1883 to 8883. The same error
    // object is reused for this second parse.
    const auto tls = kv17d::parseConfig("kv17d.conf", "[broker]\nhost = localhost\ntls = on\n", 0,
                                        kEnvironment, error);
    QVERIFY2(tls, error.text().c_str());
    QCOMPARE(tls->broker.port, 8883);
}

void TestConfig::passwordFromTheCredential()
{
    // A credentials directory separate from m_dir, holding a file named by kPasswordCredential. It
    // is passed as the second field of the environment.
    QTemporaryDir credentials;
    writeFile(credentials.filePath(kv17d::kPasswordCredential), "from-systemd\n");
    ConfigError error;
    // password_file names a path that does not exist, yet the parse succeeds and the password
    // comes from the credential file, with its newline dropped.
    const auto config = kv17d::parseConfig(
        "kv17d.conf", "[broker]\nhost = localhost\nusername = kv17\npassword_file = /nonexistent\n",
        0, {"pc", credentials.path().toStdString()}, error);
    QVERIFY2(config, error.text().c_str());
    QCOMPARE(config->broker.password.value_or(""), std::string("from-systemd"));

    // The web page's password the same way, without [broker].
    writeFile(credentials.filePath(kv17d::kWebPasswordCredential), "web-from-systemd\n");
    // A file with only [web] is accepted. It has no MQTT part, its web username defaults to
    // "kv17", and its module comes from the environment name "pc" and index 0.
    const auto web = kv17d::parseConfig(
        "kv17d.conf", "[web]\nlisten = [::1]:8017\npassword_file = /nonexistent\n", 0,
        {"pc", credentials.path().toStdString()}, error);
    QVERIFY2(web, error.text().c_str());
    QVERIFY(!web->mqtt);
    QCOMPARE(web->web->password.value_or(""), std::string("web-from-systemd"));
    QCOMPARE(web->web->username, std::string("kv17"));
    QCOMPARE(web->web->address(), std::string("[::1]:8017"));
    // [::1] counts as loopback. address() gives the listen value back with its brackets.
    QVERIFY(web->web->loopback);
    QCOMPARE(web->module, std::string("pc-com1"));
}

// One setting of a configuration by its key, as kv17d took it.
QString setting(const DaemonConfig &config, const QString &key)
{
    // Maps the key names used in readAsWritten_data to the parsed fields, so each row can compare
    // a single string.
    if (key == "host")
        return QString::fromStdString(config.broker.host);
    if (key == "client_id")
        return QString::fromStdString(config.broker.clientId);
    if (key == "username")
        return QString::fromStdString(config.broker.username);
    // "(none)" tells an absent password apart from an empty one.
    if (key == "password")
        return config.broker.password ? QString::fromStdString(*config.broker.password) : "(none)";
    if (key == "cert_file")
        return QString::fromStdString(config.broker.certFile);
    if (key == "prefix")
        return QString::fromStdString(config.prefix);
    if (key == "discovery")
        return QString::fromStdString(config.discovery);
    if (key == "module")
        return QString::fromStdString(config.module);
    // Keys "name N" are one-based, like the file: "name 11" reads names[10].
    if (key.startsWith("name "))
        return QString::fromStdString(config.names[static_cast<size_t>(key.mid(5).toInt() - 1)]);
    if (key == "mqtt")
        return config.mqtt ? "on" : "off";
    if (key == "modbus") {
        if (!config.modbus)
            return "off";
        const kv17d::ModbusSettings &modbus = *config.modbus;
        // All Modbus settings go into one string, so a row checks listen host, port, unit, client
        // limit and idle timeout at once.
        return QString("%1 %2 unit %3 clients %4 idle %5")
            .arg(QString::fromStdString(modbus.host))
            .arg(modbus.port)
            .arg(modbus.unit)
            .arg(modbus.maxClients)
            .arg(modbus.idleTimeoutSeconds);
    }
    // Returns a value no row expects, so a mistyped key in a row fails the compare.
    return "(no such key in the test)";
}

void TestConfig::readAsWritten_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QByteArray host = "[broker]\nhost = localhost\n";
    // An empty value followed by a comment falls back to the default client id: "kv17d-" plus the
    // module for index 0.
    QTest::newRow("empty value, # comment")
        << host + "client_id =               # default kv17d-<module>\n"
        << "client_id"
        << "kv17d-plant-pc-7-com1";
    // Modbus beside MQTT or alone; [modbus.COMn] over [modbus] for its port only.
    QTest::newRow("no modbus") << host << "modbus"
                               << "off";
    QTest::newRow("modbus defaults") << host + "[modbus]\n"
                                     << "modbus"
                                     << "127.0.0.1 502 unit 1 clients 32 idle 60";
    // Without [broker] the file is still valid when Modbus is configured; MQTT is then off.
    QTest::newRow("modbus alone") << QByteArray("[modbus]\nlisten = 0.0.0.0:1502\n") << "mqtt"
                                  << "off";
    // A bracketed IPv6 listen address is stored without its brackets.
    QTest::newRow("modbus keys") << QByteArray(
                                        "[modbus]\nlisten = [::1]:1502\nunit = 7\nmax_clients = 2\n"
                                        "idle_timeout = 5\n")
                                 << "modbus"
                                 << "::1 1502 unit 7 clients 2 idle 5";
    // [modbus.COM1] overrides only listen; unit 3 still comes from [modbus]. The section can come
    // before [modbus], and [modbus.COM2] is ignored at index 0.
    QTest::newRow("modbus for this port")
        << QByteArray("[modbus.COM1]\nlisten = 127.0.0.1:1503\n[modbus]\nlisten = "
                      "0.0.0.0:502\nunit = 3\n[modbus.COM2]\nlisten = 0.0.0.0:1504\n")
        << "modbus"
        << "127.0.0.1 1503 unit 3 clients 32 idle 60";
    QTest::newRow("modbus for this port alone")
        << QByteArray("[modbus.COM1]\nlisten = 127.0.0.1:1503\n") << "modbus"
        << "127.0.0.1 1503 unit 1 clients 32 idle 60";
    QTest::newRow("empty value, ; comment") << host + "client_id = ; none\n"
                                            << "client_id"
                                            << "kv17d-plant-pc-7-com1";
    QTest::newRow("empty file name, comment") << host + "cert_file =   # optional\n"
                                              << "cert_file"
                                              << "";
    // An empty password_file means no password, not an unreadable file (compare the "unreadable
    // password file" mistake).
    QTest::newRow("empty password file, comment")
        << host + "username = kv17\npassword_file =   # a file\n"
        << "password"
        << "(none)";
    QTest::newRow("; comment after a blank") << host + "[topics]\nprefix = plant/hall ; the hall\n"
                                             << "prefix"
                                             << "plant/hall";
    QTest::newRow("; comment after a tab") << host + "[topics]\ndiscovery = homeassistant\t;HA\n"
                                           << "discovery"
                                           << "homeassistant";
    QTest::newRow("# and ; inside a value") << host + "username = kv17#a;b # who\n"
                                            << "username"
                                            << "kv17#a;b";
    // Inside quotes, # and ; are part of the value; the comment after the closing quote is still
    // dropped.
    QTest::newRow("quoted value keeps # and ;") << host + "username = \"a # b ; c\" ; who\n"
                                                << "username"
                                                << "a # b ; c";
    // A leading UTF-8 byte order mark is skipped before the first section header, and also before
    // a comment line (next row).
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + host << "host"
                                     << "localhost";
    QTest::newRow("byte order mark, comment first") << "\xEF\xBB\xBF# kv17d\n" + host << "host"
                                                    << "localhost";
    // A non-ASCII prefix is accepted when it is valid UTF-8. The expected QString is built from
    // the same character.
    QTest::newRow("prefix in UTF-8") << host + "[topics]\nprefix = werk/halle-\xC3\xBC\n"
                                     << "prefix" << QString("werk/halle-\u00fc");
    // A name is taken whole: # and ; belong to it.
    QTest::newRow("name with # after a blank") << host + "[names.COM1]\n11=Light/Hall #2\n"
                                               << "name 11"
                                               << "Light/Hall #2";
    QTest::newRow("name with ; after a blank") << host + "[names.COM1]\n12 = Pump ; left\n"
                                               << "name 12"
                                               << "Pump ; left";
}

// Each row is parsed for port index 0 and one setting is compared through setting().
void TestConfig::readAsWritten()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    ConfigError error;
    // toStdString converts the row's bytes one for one, so the BOM and UTF-8 rows reach the parser
    // unchanged.
    const auto config =
        kv17d::parseConfig("kv17d.conf", text.toStdString(), 0, kEnvironment, error);
    QVERIFY2(config, error.text().c_str());
    QCOMPARE(setting(*config, key), value);
}

void TestConfig::mistakes_data()
{
    QTest::addColumn<QByteArray>("text");
    // A line of 0 means the error belongs to the whole file rather than to one line. message is a
    // substring, not the whole text.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    const QByteArray host = "[broker]\nhost = localhost\n";
    QTest::newRow("unknown key") << QByteArray("[broker]\nhost = localhost\n\n# x\nhots = b\n") << 5
                                 << "unknown key \"hots\" in [broker]";
    QTest::newRow("no host") << QByteArray("[topics]\nprefix = a\n[broker]\nport = 1\n") << 3
                             << "no broker host";
    // Neither [broker], [modbus] nor [web] applies, so there is nothing to run. Modbus set up only
    // for COM2 counts as nothing at index 0.
    QTest::newRow("nothing to serve")
        << QByteArray("[COM1]\nmodule = a\n") << 0 << "nothing to serve";
    QTest::newRow("another port's modbus only")
        << QByteArray("[modbus.COM2]\nlisten = 0.0.0.0:1502\n") << 0 << "nothing to serve";
    const QByteArray modbus = "[modbus]\n";
    // listen needs a numeric address and a port from 1 to 65535. A host name, port 0 or port 65536
    // all fail on the listen line.
    QTest::newRow("listen without port") << modbus + "listen = 127.0.0.1\n"
                                         << 2 << "malformed value \"127.0.0.1\" for \"listen\"";
    QTest::newRow("listen on a name") << modbus + "listen = localhost:502\n"
                                      << 2 << "for \"listen\"";
    // The message for an unbracketed IPv6 address contains a bracketed example.
    QTest::newRow("IPv6 without brackets") << modbus + "listen = ::1:502\n" << 2 << "[::1]:1502";
    QTest::newRow("listen port 0") << modbus + "listen = 127.0.0.1:0\n" << 2 << "for \"listen\"";
    QTest::newRow("listen port 65536") << modbus + "listen = 127.0.0.1:65536\n"
                                       << 2 << "for \"listen\"";
    // Range checks: unit from 1 to 247, max_clients from 1 to 1000, idle_timeout from 1 to 86400
    // seconds.
    QTest::newRow("unit 0") << modbus + "unit = 0\n" << 2 << "a unit id from 1 to 247";
    QTest::newRow("unit 248") << modbus + "unit = 248\n" << 2 << "a unit id from 1 to 247";
    QTest::newRow("max_clients 0") << modbus + "max_clients = 0\n" << 2 << "1 to 1000";
    QTest::newRow("idle_timeout 0") << modbus + "idle_timeout = 0\n" << 2 << "1 to 86400";
    QTest::newRow("unknown modbus key") << modbus + "port = 502\n"
                                        << 2 << "unknown key \"port\" in [modbus]";
    // A section for another port is still checked, so a bad unit under [modbus.COM3] stops the
    // parse even at index 0.
    QTest::newRow("bad key of another port") << modbus + "[modbus.COM3]\nunit = x\n"
                                             << 3 << "for \"unit\" in [modbus.COM3]";
    QTest::newRow("modbus.COM5") << modbus + "[modbus.COM5]\n" << 2 << "unknown section";
    QTest::newRow("web without listen") << QByteArray("[web]\nusername = a\n") << 1
                                        << "[web] needs \"listen = HOST:PORT\"";
    // Listening beyond loopback, including on all addresses [::], needs a web password.
    QTest::newRow("web beyond loopback without a password")
        << QByteArray("[web]\nlisten = 10.0.0.1:8017\n") << 2 << "without a password";
    QTest::newRow("web on all addresses without a password")
        << QByteArray("[web]\nlisten = [::]:8017\n") << 2 << "without a password";
    QTest::newRow("web IPv6 without brackets")
        << QByteArray("[web]\nlisten = ::1:8017\n") << 2 << "malformed value";
    QTest::newRow("web host name") << QByteArray("[web]\nlisten = example.org:80\n") << 2
                                   << "malformed value";
    QTest::newRow("web port 0") << QByteArray("[web]\nlisten = 127.0.0.1:0\n") << 2
                                << "malformed value";
    // The cert_file line is blamed when key_file is missing.
    QTest::newRow("web certificate without key")
        << QByteArray("[web]\nlisten = 127.0.0.1:1\ncert_file = /etc/hostname\n") << 3
        << "cert_file and key_file go together";
    QTest::newRow("web open maybe") << QByteArray("[web]\nlisten = 127.0.0.1:1\nopen = maybe\n")
                                    << 3 << "yes or no";
    QTest::newRow("web password file unreadable")
        << QByteArray("[web]\nlisten = 127.0.0.1:1\npassword_file = /nonexistent/pw\n") << 3
        << "cannot read the password from /nonexistent/pw";
    QTest::newRow("empty host") << QByteArray("[broker]\nhost =\n") << 1 << "no broker host";
    QTest::newRow("port not a number") << host + "port = 18x3\n"
                                       << 3 << "malformed value \"18x3\" for \"port\"";
    QTest::newRow("port too big") << host + "port = 65536\n" << 3 << "1 to 65535";
    QTest::newRow("qos 2") << host + "qos = 2\n" << 3 << "0 or 1";
    QTest::newRow("tls maybe") << host + "tls = maybe\n" << 3 << "on or off";
    // A password_file that cannot be read fails, where an empty one (readAsWritten) does not.
    QTest::newRow("unreadable password file")
        << host + "username = u\npassword_file = /nonexistent/pw\n"
        << 4 << "cannot read the password from /nonexistent/pw";
    QTest::newRow("password without user") << host + "password_file = /etc/hostname\n"
                                           << 3 << "a password needs a username";
    QTest::newRow("unreadable ca file") << host + "tls = on\nca_file = /nonexistent/ca.pem\n"
                                        << 4 << "cannot read ca_file /nonexistent/ca.pem";
    QTest::newRow("certificate without tls") << host + "ca_file = /etc/hostname\n"
                                             << 3 << "tls is off";
    // A repeated key is reported on its second line, and the message names the first line.
    QTest::newRow("key twice") << host + "port = 1\nport = 2\n"
                               << 4 << "given twice (first on line 3)";
    QTest::newRow("unknown section") << host + "[brokers]\n" << 3 << "unknown section [brokers]";
    QTest::newRow("COM5") << host + "[COM5]\nmodule = x\n" << 3 << "unknown section [COM5]";
    QTest::newRow("key outside a section") << QByteArray("host = a\n") << 1 << "outside any";
    QTest::newRow("no equals sign") << host + "port 1883\n" << 3 << "expected \"key = value\"";
    QTest::newRow("broken header") << QByteArray("[broker\n") << 1 << "malformed section header";
    QTest::newRow("open quote") << host + "client_id = \"abc\n" << 3 << "no closing quote";
    QTest::newRow("wildcard in prefix") << host + "[topics]\nprefix = kv17/#\n"
                                        << 4 << "malformed value \"kv17/#\" for \"prefix\"";
    QTest::newRow("empty prefix") << host + "[topics]\nprefix =\n" << 4 << "for \"prefix\"";
    QTest::newRow("slash in module") << host + "[COM2]\nmodule = a/b\n" << 4 << "for \"module\"";
    // Input keys run from 1 to 30 and must not have a leading zero: 07 is rejected like 31.
    QTest::newRow("input 31") << host + "[names.COM1]\n31 = x\n"
                              << 4 << "inputs are numbered 1 to 30";
    QTest::newRow("input 07") << host + "[names.COM1]\n07 = x\n"
                              << 4 << "inputs are numbered 1 to 30";
    // keepalive must be from 5 to 3600.
    QTest::newRow("keepalive 1") << host + "keepalive = 1\n" << 3 << "5 to 3600";
    // Topics go where every consumer looks, or kv17d does not start.
    const QByteArray topics = host + "[topics]\n";
    QTest::newRow("blank in prefix") << topics + "prefix = plant hall\n"
                                     << 4 << "malformed value \"plant hall\" for \"prefix\"";
    QTest::newRow("no-break space in prefix") << topics + "prefix = plant\xC2\xA0hall\n"
                                              << 4 << "for \"prefix\"";
    QTest::newRow("+ in prefix") << topics + "prefix = kv17/+/a\n" << 4 << "for \"prefix\"";
    QTest::newRow("# inside prefix") << topics + "prefix = kv17#a\n" << 4 << "for \"prefix\"";
    QTest::newRow("$ in prefix") << topics + "prefix = $kv17\n" << 4 << "without blanks, +, # or $";
    // The bad byte appears in the message escaped as \xff, which keeps the message printable and
    // on one line.
    QTest::newRow("invalid UTF-8 in prefix") << topics + "prefix = kv17\xFF\n"
                                             << 4 << "malformed value \"kv17\\xff\" for \"prefix\"";
    // An overlong UTF-8 sequence is rejected like an invalid byte.
    QTest::newRow("overlong UTF-8 in prefix") << topics + "prefix = kv\xC0\xAF\n"
                                              << 4 << "for \"prefix\"";
    QTest::newRow("blank in discovery") << topics + "discovery = home assistant\n"
                                        << 4 << "for \"discovery\"";
    QTest::newRow("$ in discovery") << topics + "discovery = $SYS\n" << 4 << "for \"discovery\"";
    QTest::newRow("+ in discovery") << topics + "discovery = ha+\n" << 4 << "for \"discovery\"";
    QTest::newRow("invalid UTF-8 in discovery") << topics + "discovery = ha\xE2\x82\n"
                                                << 4 << "for \"discovery\"";
    QTest::newRow("blank in module") << host + "[COM1]\nmodule = plant a\n"
                                     << 4 << "for \"module\"";
    QTest::newRow("+ in module") << host + "[COM1]\nmodule = a+b\n" << 4 << "for \"module\"";
    QTest::newRow("# inside module") << host + "[COM1]\nmodule = a#b\n" << 4 << "for \"module\"";
    QTest::newRow("$ in module") << host + "[COM1]\nmodule = $a\n" << 4 << "for \"module\"";
    QTest::newRow("invalid UTF-8 in module") << host + "[COM1]\nmodule = a\xFF\n"
                                             << 4 << "for \"module\"";
    QTest::newRow("invalid UTF-8 in client id") << host + "client_id = a\xFF\n"
                                                << 3 << "for \"client_id\"";
}

// Every row must fail to parse and report the expected line and message.
void TestConfig::mistakes()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, message);
    ConfigError error;
    const auto config =
        kv17d::parseConfig("/etc/kv17/kv17d.conf", text.toStdString(), 0, kEnvironment, error);
    QVERIFY(!config);
    QCOMPARE(error.line, line);
    const QString printed = QString::fromStdString(error.text());
    // With a line, the message starts "kv17d: PATH:N: "; without one, "kv17d: PATH: ". Both use
    // the path passed to parseConfig.
    const QString where = line > 0 ? QString("kv17d: /etc/kv17/kv17d.conf:%1: ").arg(line)
                                   : QString("kv17d: /etc/kv17/kv17d.conf: ");
    QVERIFY2(printed.startsWith(where), qPrintable(printed));
    QVERIFY2(printed.contains(message), qPrintable(printed));
    // A message must be one line.
    QVERIFY(!printed.contains('\n'));
}

// The example as shipped, with only the broker's host and port changed: it
// runs, connects with the client id its comment promises, and publishes.
void TestConfig::shippedExampleRuns()
{
    // KV17_EXAMPLE_CONFIG has to be defined when the test is compiled. It gives the path of the
    // example file.
    QFile example(QStringLiteral(KV17_EXAMPLE_CONFIG));
    QVERIFY(example.open(QIODevice::ReadOnly));
    QByteArray text = example.readAll();
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    const QRegularExpression host("^host = localhost(?= )", QRegularExpression::MultilineOption);
    const QRegularExpression port("^port = 1883(?= )", QRegularExpression::MultilineOption);
    QString edited = QString::fromUtf8(text);
    QVERIFY(edited.contains(host) && edited.contains(port));
    edited.replace(host, "host = 127.0.0.1");
    edited.replace(port, "port = " + QString::number(broker.port()));
    text = edited.toUtf8();

    // The subscriber is started on the broker before kv17d, so it is listening before kv17d
    // publishes.
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x5"}));
    Kv17dProcess kv17d;
    // Serial port 1 is wired to the simulator's terminal, so the example's COM1 section drives
    // this run.
    kv17d.setPort(1, sim.terminal());
    QVERIFY(kv17d.start(text));
    // Waits up to 15 seconds for the status topic. The topic module "plant-a-com1" comes from the
    // example's own settings.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last("kv17/plant-a-com1/status").value_or(""),
                              QByteArray("online"), 15000);
    // Input 3 is expected ON under the simulator pattern 0x5. Thirty discovery topics are
    // expected, matching inputs numbered 1 to 30.
    QCOMPARE(subscriber.last("kv17/plant-a-com1/input/3").value_or(""), QByteArray("ON"));
    QCOMPARE(subscriber.countStartingWith("homeassistant/binary_sensor/plant-a-com1/"), 30);
    QFile log(broker.folder() + "/mosquitto.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray said = log.readAll();
    // The broker's log shows the client id kv17d connected with, which must match what the
    // example's comment promises.
    QVERIFY2(said.contains(" as kv17d-plant-a-com1 "), said.constData());
    // kv17d must stop within 5 seconds with status 0 and print no "cannot" error, so no file named
    // in the example failed to load.
    QVERIFY(kv17d.terminate(5000));
    QCOMPARE(kv17d.exitCode(), 0);
    QVERIFY2(!kv17d.errors().contains("cannot"), qPrintable(kv17d.errors()));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_kv17d_config.moc"
