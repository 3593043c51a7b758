// Fuzz target of the report decoder: InputMonitor's full read (ReadInputs) and
// drain of state reports, driven through a fake link whose received bytes come
// from the fuzz input. The input is a script of steps:
//
//   a byte below 0x20: bytes arrive, then a pause ("no byte"); the next byte
//                      gives their count (times 8 when the step byte is odd,
//                      so that a drain can reach its bound), the bytes follow
//   0x20 to 0x7F:      a drain, as on a tick
//   0x80 to 0xFF:      a full read, as after a port opens
//
// After every drain a small model of the protocol, written here from the codes
// alone, must agree with InputMonitor: the same cells, the same bytes taken,
// the drain ending at its bound. Which bytes a full read takes for replies
// depends on when they came, which this script does not tell, so after a full
// read the model goes on from the cells it left, and the read must only keep
// the rules that hold whatever came: it ends, it sends nothing but the four
// queries and no more of them than its bound, and an input it does not know
// keeps its last state. After every step: every cell 0 or 1, cell 30 never
// written, and each indicator showing its cell.
#include <IndicatorPanel.h>
#include <InputMonitor.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

// What the link holds: received bytes, with -1 standing for a pause, which
// READBYTE reports as "no byte". After the last entry every read is a pause.
using Line = std::deque<int16_t>;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_reports: %s\n", what);
    std::abort();
}

int16_t take(Line &line)
{
    if (line.empty())
        return -1;
    const int16_t value = line.front();
    line.pop_front();
    return value;
}

class FakeLink final : public SerialLink
{
  public:
    Line line;
    std::vector<int16_t> sent;
    int reads = 0;
    // While a full read runs, time passes as on a line at 9600 baud: a byte
    // takes a millisecond, a pause two. Otherwise it stands still, so that a
    // slow run never ends a drain early by its time bound.
    std::chrono::steady_clock::time_point now{};
    bool clockRuns = false;

    int16_t OPENCOM(const std::string &) override { return 1; }
    int16_t CLOSECOM() override { return 1; }
    int16_t SENDBYTE(int16_t value) override
    {
        sent.push_back(value);
        return 1;
    }
    int16_t READBYTE() override
    {
        ++reads;
        const int16_t value = take(line);
        if (clockRuns)
            now += std::chrono::milliseconds(value < 0 ? 2 : 1);
        return value;
    }
    std::string LASTERROR() override { return {}; }
    int16_t LINKSTATE() override { return kLinkLive; }
    MappingSource PORTDEVICE(int16_t, std::string &) override { return MappingSource::None; }
    bool SETPORTDEVICE(int16_t, const std::string &) override { return false; }
};

class FakePanel final : public IndicatorPanel
{
  public:
    // Unchecked, as the window creates them.
    std::array<int, kv17::kInputCount> shown{};

    void setChecked(int input, bool checked) override
    {
        if (input < 0 || input >= kv17::kInputCount)
            fail("an indicator out of range");
        shown[input] = checked ? 1 : 0;
    }
    void setLive(int input, bool) override
    {
        if (input < 0 || input >= kv17::kInputCount)
            fail("an indicator out of range");
    }
};

// The protocol as a model: the inputs and the link as the program should
// leave them.
struct Model
{
    std::array<int, 30> inputs{};
    Line line;
    int reads = 0;

    // Goes on from what a full read left.
    void followFullRead(const InputMonitor &monitor, const FakeLink &link)
    {
        for (int input = 0; input < kv17::kInputCount; ++input)
            inputs[input] = monitor.inputState()[input];
        line = link.line;
        reads = link.reads;
    }

    void drain(int bound)
    {
        for (int taken = 0; taken < bound; ++taken) {
            ++reads;
            const int value = take(line);
            if (value < 0)
                return;
            if (value >= 0x81 && value <= 0x9E)
                inputs[value - 0x81] = 1;
            else if (value >= 0x41 && value <= 0x5E)
                inputs[value - 0x41] = 0;
        }
    }
};

void check(const InputMonitor &monitor, const FakeLink &link, const FakePanel &panel,
           const Model &model)
{
    const InputState &state = monitor.inputState();
    for (int input = 0; input < kv17::kInputCount; ++input) {
        if (state[input] != 0 && state[input] != 1)
            fail("a cell that is neither 0 nor 1");
        if (state[input] != model.inputs[input])
            fail("a cell that differs from the model");
        if (panel.shown[input] != state[input])
            fail("an indicator that differs from its cell");
    }
    if (state[kv17::kInputCount] != 0)
        fail("the unused last cell written");
    if (link.reads != model.reads || link.line != model.line)
        fail("other bytes taken than the model takes");
}

void checkFullRead(const InputMonitor &monitor, const FakeLink &link, const InputState &before,
                   size_t sentBefore)
{
    const size_t queries = link.sent.size() - sentBefore;
    if (queries > static_cast<size_t>(kv17::kMaxQueries))
        fail("more queries than one full read may send");
    for (size_t at = sentBefore; at < link.sent.size(); ++at)
        if (link.sent[at] < 0x20 || link.sent[at] > 0x23)
            fail("a byte sent that is no query");
    for (int input = 0; input < kv17::kInputCount; ++input)
        if (monitor.value(input) == kv17::InputValue::Unknown &&
            monitor.inputState()[input] != before[input])
            fail("an input not known that changed its state");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FakeLink link;
    FakePanel panel;
    InputMonitor monitor(link, &panel, [&link] { return link.now; });
    Model model;

    size_t at = 0;
    while (at < size) {
        const uint8_t step = data[at++];
        if (step < 0x20) {
            if (at >= size)
                break;
            size_t count = data[at++];
            if (step & 1)
                count *= 8;
            for (size_t i = 0; i < count && at < size; ++i) {
                link.line.push_back(data[at]);
                model.line.push_back(data[at]);
                ++at;
            }
            link.line.push_back(-1);
            model.line.push_back(-1);
        } else if (step < 0x80) {
            monitor.drainStateReports();
            model.drain(kv17::kMaxBytesPerTick);
        } else {
            const InputState before = monitor.inputState();
            const size_t sentBefore = link.sent.size();
            link.clockRuns = true;
            monitor.ReadInputs();
            link.clockRuns = false;
            checkFullRead(monitor, link, before, sentBefore);
            model.followFullRead(monitor, link);
        }
        check(monitor, link, panel, model);
    }

    return 0;
}
