// The real window on the adapter: Form1 over the program's binding Module1 and
// libquarn.so, in this process on the offscreen platform, with its failure
// message recorded instead of shown. One window lives through the checks, in
// order: start-up, state reports, the adapter pulled out (the failure path)
// and put back with "Reconnect automatically" on.
#include "FormControls.h"
#include "GuestLine.h"

#include <Form1.h>
#include <Module1.h>
#include <Reconnector.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <cstdlib>
#include <memory>

namespace hw {

namespace {

using namespace std::chrono_literals;

// The reconnect setting lives here, as an administrator would preset it.
constexpr const char *kConfigFolder = "/tmp/kv17-config";
// The one limit for every wait on the window. Failure texts divide it by 1000 to say "10 s".
constexpr int kWaitMs = 10'000;

// A failure message the window would have shown, kept with its arrival time, which the unplug
// figure measures to.
struct RecordedMessage
{
    QString text;
    QString details;
    Clock::time_point shownAt;
};

// Members are built in declaration order. link and messages exist before form, which takes link
// and whose callback appends to messages.
struct Window
{
    Module1 link;
    QList<RecordedMessage> messages;
    // Replaces showing the message: each call is only recorded, with the time it came.
    Form1 form{link, [this](QWidget *, const QString &text, const QString &details) {
                   messages << RecordedMessage{text, details, Clock::now()};
               }};
    // The module's inputs as the checks have set them (bit 0 = input 1).
    unsigned long moduleInputs = 0;

    QTimer *timer() const { return FormControls::timer(form); }
    QList<int> shownOn() const { return FormControls::shownOn(form); }
    // Lists the set bits among inputs 0..29, zero-based. For example, moduleInputs 0x5 gives {0,
    // 2}, to compare with shownOn.
    QList<int> moduleOn() const
    {
        QList<int> on;
        for (int input = 0; input < 30; ++input)
            if (moduleInputs >> input & 1)
                on << input;
        return on;
    }
    // Current, as the window tells assistive technology (and shows by not
    // greying them).
    int liveCount() const
    {
        // Counts the 30 indicators whose accessible state is not disabled: 30 means all current, 0
        // means all greyed.
        int live = 0;
        for (int input = 0; input < 30; ++input)
            live += !QAccessible::queryAccessibleInterface(FormControls::indicator(form, input))
                         ->state()
                         .disabled;
        return live;
    }
};

// QApplication keeps references to argc and argv, so they live at namespace scope and outlast
// startShowsInputs.
int g_argc = 1;
char g_programName[] = "hw_guest";
char *g_argv[] = {g_programName, nullptr};
// Both outlive single checks so one window runs through all four in order. replugReadsAgain resets
// them.
std::unique_ptr<QApplication> g_application;
std::unique_ptr<Window> g_window;

// Prints one-based inputs: {0, 2} gives "{1 3}".
std::string text(const QList<int> &inputs)
{
    std::string list;
    for (int input : inputs)
        list += (list.empty() ? "" : " ") + std::to_string(input + 1);
    return "{" + list + "}";
}

bool waitFor(const std::function<bool()> &condition)
{
    // qWaitFor processes events while waiting, so the window's timer and session keep running
    // during every wait.
    return QTest::qWaitFor(condition, kWaitMs);
}

// What the window shows against what it should, for failure messages.
std::string windowState(const Window &window)
{
    return "shown on " + text(window.shownOn()) + ", module's inputs on " +
           text(window.moduleOn()) + ", " + std::to_string(window.liveCount()) +
           " indicators current, Timer1 " + (window.timer()->isActive() ? "active" : "inactive") +
           ", " + std::to_string(window.messages.size()) + " failure messages";
}

Outcome noWindow()
{
    // Each later check returns this when start-up left no window, instead of using a null
    // g_window.
    return fail("no window: its start-up check failed");
}

// Asks the module for a change of one input and waits until the window shows it.
Outcome changeInput(Window &window, int input, bool on)
{
    // The host numbers inputs from one, so input 0 is sent as "1".
    const HostReply sent =
        askHost("sim usb " + std::string(on ? "on " : "off ") + std::to_string(input + 1), 5s);
    if (!sent.ok)
        return fail("host: " + sent.text);
    // Updated only once the host has accepted, so moduleInputs follows what the module holds.
    if (on)
        window.moduleInputs |= 1ul << input;
    else
        window.moduleInputs &= ~(1ul << input);
    // Waits for the whole display to match, so a wrong change to another input also fails.
    if (!waitFor([&] { return window.shownOn() == window.moduleOn(); }))
        return fail("input " + std::to_string(input + 1) + (on ? " on" : " off") +
                    " not shown within " + std::to_string(kWaitMs / 1000) +
                    " s: " + windowState(window));
    return pass();
}

Outcome startShowsInputs()
{
    // Set before QApplication exists, so the offscreen platform and config folder take effect, and
    // COM1 maps to the adapter.
    setenv("QUARN_COM1", kUsb.device, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", kConfigFolder, 1);
    g_application = std::make_unique<QApplication>(g_argc, g_argv);
    // Reconnect is on before the window is built, so unplugShowsFailure can expect it to wait for
    // the device.
    Reconnector::setEnabled(true);

    const HostReply marked = askHost("mark usb", 5s);
    if (!marked.ok)
        return fail("host: " + marked.text);
    g_window = std::make_unique<Window>();
    Window &window = *g_window;
    // One reply byte per group of eight inputs: bit b of byte g is input 8g+b. For example, a 0x80
    // in byte 2 turns on input 23 (shown as 24).
    const Bytes inputs = expectedReplies(kUsb);
    for (size_t group = 0; group < inputs.size(); ++group)
        window.moduleInputs |= static_cast<unsigned long>(inputs[group]) << (8 * group);

    const Clock::time_point start = Clock::now();
    // load() returns before the full read ends; the end is seen when the session leaves Reading.
    window.form.load();
    // The full read runs from the event loop: loaded once it is done.
    if (!QTest::qWaitFor(
            [&] { return window.form.session().state() != kv17::PortSession::State::Reading; },
            10000))
        return fail("the full read did not end: " + windowState(window));
    reportFigure("kv17.window.load_ms", millisecondsSince(start), "ms");
    // A message recorded during load fails the check even though the window is already shown.
    window.form.show();
    if (!window.messages.isEmpty())
        return fail("failure message at start-up: " + window.messages[0].details.toStdString());
    // Asked after the read, so the host confirms the four queries really went out.
    const HostReply queried = askHost("expect-rx usb 5 20 21 22 23", 10s);
    if (!queried.ok)
        return fail("the module did not see the four queries: " + queried.text);
    // Start-up passes only with the inputs shown right, all 30 indicators current and Timer1
    // running.
    if (window.shownOn() != window.moduleOn() || window.liveCount() != 30 ||
        !window.timer()->isActive())
        return fail(windowState(window));
    return pass();
}

// One input that is off goes on, one that is on goes off.
Outcome stateReportsApplied()
{
    if (!g_window)
        return noWindow();
    Window &window = *g_window;
    const QList<int> on = window.moduleOn();
    // The lowest input that is off: with {0, 1, 3} on, input 2 is chosen.
    int off = 0;
    while (on.contains(off))
        ++off;
    const Clock::time_point start = Clock::now();
    if (Outcome outcome = changeInput(window, off, true); !outcome.passed())
        return outcome;
    if (Outcome outcome = changeInput(window, on.first(), false); !outcome.passed())
        return outcome;
    // The figure covers both host requests and both waits for the display.
    reportFigure("kv17.window.two_reports_shown_ms", millisecondsSince(start), "ms");
    return window.liveCount() == 30 ? pass() : fail(windowState(window));
}

Outcome unplugShowsFailure()
{
    if (!g_window)
        return noWindow();
    Window &window = *g_window;
    // Kept to prove that the unplug greys the indicators without changing what they show.
    const QList<int> shownBefore = window.shownOn();
    // As in the library's unplug check: timed from before the request.
    const Clock::time_point asked = Clock::now();
    // tellHost does not wait. The reply is taken after, so the window can notice the loss while
    // the host carries out the unplug.
    tellHost("unplug");
    const bool reported = waitFor([&] { return !window.messages.isEmpty(); });
    const HostReply unplugged = takeHostReply(15s);
    if (!unplugged.ok)
        return fail("host: " + unplugged.text);
    if (!reported)
        return fail("no failure message within " + std::to_string(kWaitMs / 1000) +
                    " s of the unplug: " + windowState(window));
    // Measured to when the message was recorded, not to when the wait ended.
    reportFigure(
        "kv17.window.unplug_to_message_ms",
        std::chrono::duration<double, std::milli>(window.messages[0].shownAt - asked).count(),
        "ms");

    const RecordedMessage &message = window.messages[0];
    const QString device = QString::fromLatin1(kUsb.device);
    // Exactly one message, titled "COM Interface Error", naming COM1 on the adapter and the
    // disconnect.
    if (window.messages.size() != 1 || message.text != "COM Interface Error" ||
        !message.details.contains("COM1 on " + device) ||
        !message.details.contains("the device was disconnected"))
        return fail(std::to_string(window.messages.size()) + " messages, the first \"" +
                    message.text.toStdString() + "\" with \"" + message.details.toStdString() +
                    "\"; expected \"COM Interface Error\" with COM1 on " + kUsb.device +
                    " and \"the device was disconnected\"");
    if (window.timer()->isActive())
        return fail("Timer1 still active after the message");
    if (window.liveCount() != 0)
        return fail(std::to_string(window.liveCount()) + " indicators not greyed");
    if (window.shownOn() != shownBefore)
        return fail("indicators changed: " + text(shownBefore) + " before, " +
                    text(window.shownOn()) + " after");
    // With reconnect on, the session must be waiting for the device, not stopped.
    if (window.form.session().state() != kv17::PortSession::State::WaitingForDevice)
        return fail("not waiting for the device, though \"Reconnect automatically\" is on");
    return pass();
}

// Then the reconnected link is polled: two reports put the inputs back.
Outcome replugReadsAgain()
{
    // This is the last window check, so the application is torn down here even with no window.
    if (!g_window) {
        g_application.reset();
        return noWindow();
    }
    Window &window = *g_window;
    // The lambda lets the close and resets below run however the check ends.
    const auto outcome = [&]() -> Outcome {
        // Marked before the replug, so the later expect-rx looks at the queries of the new full
        // read.
        const HostReply marked = askHost("mark usb", 5s);
        if (!marked.ok)
            return fail("host: " + marked.text);
        const Clock::time_point asked = Clock::now();
        const HostReply plugged = askHost("replug", 15s);
        if (!plugged.ok)
            return fail("host: " + plugged.text);
        // Connected again means all 30 indicators current and Timer1 running.
        if (!waitFor([&] { return window.liveCount() == 30 && window.timer()->isActive(); }))
            return fail("not connected again within " + std::to_string(kWaitMs / 1000) +
                        " s of the replug: " + windowState(window));
        reportFigure("kv17.window.replug_to_inputs_read_ms", millisecondsSince(asked), "ms");
        const HostReply queried = askHost("expect-rx usb 5 20 21 22 23", 10s);
        if (!queried.ok)
            return fail("the module did not see the four queries: " + queried.text);
        // Still exactly one message: reconnecting must not add another.
        if (window.shownOn() != window.moduleOn() || window.messages.size() != 1)
            return fail(windowState(window));
        // Puts each input back to its start-up value. For example, input 10 reads bit 2 of byte 1.
        const Bytes original = expectedReplies(kUsb);
        for (int input = 0; input < 30; ++input) {
            const bool on = original[static_cast<size_t>(input / 8)] >> (input % 8) & 1;
            if (window.moduleOn().contains(input) != on)
                if (Outcome changed = changeInput(window, input, on); !changed.passed())
                    return fail("after the reconnect: " + changed.failure);
        }
        return pass();
    }();
    // The window is closed and destroyed before the application it runs in.
    window.form.close();
    g_window.reset();
    g_application.reset();
    return outcome;
}

} // namespace

std::vector<Check> windowChecks()
{
    // The order is the story: each check starts where the one before left the single window.
    return {
        {"kv17.window.start.inputs_shown", startShowsInputs},
        {"kv17.window.state_reports_applied", stateReportsApplied},
        {"kv17.window.unplug.failure_path", unplugShowsFailure},
        {"kv17.window.replug.reads_inputs_again", replugReadsAgain},
    };
}

} // namespace hw
