// The library's lines on standard error as kv17d passes them on: a line
// once, again when the reason changes or after an open that succeeded, with a
// link that prints as libquarn does in place of the library.
#include <LibraryLineFilter.h>

#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Prints the line it is given at each OPENCOM and PORTDEVICE, as the library
// prints a failure or a malformed mapping file; an empty line is an open that
// succeeds.
class PrintingLink final : public SerialLink
{
  public:
    int16_t OPENCOM(const std::string &) override
    {
        if (line.empty())
            return 1;
        std::fprintf(stderr, "quarn: %s\n", line.c_str());
        return 0;
    }
    int16_t CLOSECOM() override { return 1; }
    int16_t SENDBYTE(int16_t) override { return 1; }
    int16_t READBYTE() override { return -1; }
    std::string LASTERROR() override { return line; }
    int16_t LINKSTATE() override { return kNoPort; }
    MappingSource PORTDEVICE(int16_t, std::string &device) override
    {
        std::fprintf(stderr, "quarn: ports.conf:3: malformed line skipped\n");
        device = "/dev/ttyS0";
        return MappingSource::UserFile;
    }
    bool SETPORTDEVICE(int16_t, const std::string &) override { return false; }

    std::string line;
};

// What reaches standard error while call runs.
template <typename Call> QString standardErrorOf(Call call)
{
    std::fflush(stderr);
    const int caught = ::memfd_create("test-stderr", MFD_CLOEXEC);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(caught, STDERR_FILENO);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QByteArray text(1 << 16, '\0');
    const ssize_t count = ::pread(caught, text.data(), static_cast<size_t>(text.size()), 0);
    ::close(caught);
    text.resize(count > 0 ? count : 0);
    return QString::fromUtf8(text);
}

} // namespace

class TestLibraryLines : public QObject
{
    Q_OBJECT

  private slots:
    void openFailures_data();
    void openFailures();
    void mappingLinesBesideOpenFailures();
};

void TestLibraryLines::openFailures_data()
{
    QTest::addColumn<QStringList>("attempts"); // each open's failure line, "" for success
    QTest::addColumn<QStringList>("told");

    const QString busy = "cannot open COM1 on /dev/ttyS0: busy (PID 10 holds the lock)";
    const QString other = "cannot open COM1 on /dev/ttyS0: busy (PID 11 holds the lock)";
    QTest::newRow("the same reason at every try")
        << QStringList{busy, busy, busy, busy} << QStringList{busy};
    QTest::newRow("the reason changes and comes back")
        << QStringList{busy, busy, other, other, busy} << QStringList{busy, other, busy};
    QTest::newRow("an open that succeeds in between")
        << QStringList{busy, "", busy, busy} << QStringList{busy, busy};
}

void TestLibraryLines::openFailures()
{
    QFETCH(QStringList, attempts);
    QFETCH(QStringList, told);
    PrintingLink library;
    kv17d::LibraryLineFilter link(library);
    QStringList lines;
    for (const QString &attempt : attempts) {
        library.line = attempt.toStdString();
        const QString printed = standardErrorOf(
            [&] { QCOMPARE(link.OPENCOM("COM1:9600,N,8,1") != 0, attempt.isEmpty()); });
        lines += printed.split('\n', Qt::SkipEmptyParts);
    }
    QStringList expected;
    for (const QString &line : told)
        expected << "quarn: " + line;
    QCOMPARE(lines, expected);
}

void TestLibraryLines::mappingLinesBesideOpenFailures()
{
    // A service that looks for its device each second and tries the port
    // between: each routine's line once, neither undoing the other's.
    PrintingLink library;
    library.line = "cannot open COM1 on /dev/ttyS0: busy";
    kv17d::LibraryLineFilter link(library);
    const QString printed = standardErrorOf([&] {
        for (int round = 0; round < 3; ++round) {
            std::string device;
            link.PORTDEVICE(1, device);
            link.OPENCOM("COM1:9600,N,8,1");
        }
    });
    QCOMPARE(printed, QString("quarn: ports.conf:3: malformed line skipped\n"
                              "quarn: cannot open COM1 on /dev/ttyS0: busy\n"));
}

QTEST_GUILESS_MAIN(TestLibraryLines)
#include "tst_kv17d_library_lines.moc"
