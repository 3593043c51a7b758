#include "StartupProbe.h"

#include "Statistics.h"

#include <Form1.h>
#include <Module1.h>

#include <QApplication>
#include <QTest>

#include <cstdio>

namespace bench {

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

int runStartupProbe(int argc, char **argv)
{
    const long long mainEntered = nowNs();
    QApplication app(argc, argv);
    QApplication::setApplicationName("KV17");
    const long long applicationBuilt = nowNs();

    Module1 link(QUARN_LIBRARY_PATH);
    // The failure message would wait for a click; the benchmark only needs to know.
    bool failed = false;
    Form1 form(link, [&](QWidget *, const QString &, const QString &) { failed = true; });
    const long long windowBuilt = nowNs();
    form.load();
    // The full read runs from the event loop: loaded once it is done.
    const bool read = QTest::qWaitFor(
        [&] { return form.session().state() != kv17::PortSession::State::Reading; }, 10000);
    const long long loaded = nowNs();
    form.show();
    const bool exposed = QTest::qWaitForWindowExposed(&form, 10000);
    const long long shown = nowNs();
    form.close();

    std::printf("main %lld\napplication %lld\nwindow %lld\nload %lld\nexposed %lld\nok %d\n",
                mainEntered, applicationBuilt, windowBuilt, loaded, shown,
                exposed && read && !failed ? 1 : 0);
    return 0;
}

} // namespace bench
