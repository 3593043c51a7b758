"""kv17d-web-bench: figures of kv17d's web server against kv17-sim. The time
from a state report's byte leaving the simulator to the change in Chromium's
DOM (p50, p99, worst, over 200+ changes), and to each of 100 event streams
open at once; kv17d's CPU and memory with the 100 streams open. The
simulator's log gives its send times on the monotonic clock this program
shares with it; the browser's times are put on that clock through the best of
several round trips. Not a test: run it by hand (the kv17d-web-bench target),
--quick for fewer changes."""

import os
import random
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'tests', 'kv17d', 'web'))
from browser import Browser  # noqa: E402
from kv17dweb import EventStream, Kv17d, Sim, wait_for  # noqa: E402

STREAMS = 100


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def reports_sent(log_path, since):
    """(monotonic time, input, on) of each state report the simulator sent after since."""
    start = None
    found = []
    with open(log_path) as log:
        for line in log:
            words = line.split()
            if start is None and 'start' in words and 'clock' in words:
                start = float(words[words.index('clock') + 1])
                continue
            if len(words) < 3 or words[1] != 'tx':
                continue
            byte = int(words[2], 16)
            when = start + float(words[0])
            if when < since:
                continue
            if 0x81 <= byte <= 0x9E:
                found.append((when, byte - 0x80, True))
            elif 0x41 <= byte <= 0x5E:
                found.append((when, byte - 0x40, False))
    return found


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def memory_kib(pid):
    values = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            key, _, rest = line.partition(':')
            if key in ('VmRSS', 'VmHWM'):
                values[key] = int(rest.split()[0])
    return values


def browser_offset(driver):
    """Browser wall ms minus this program's monotonic ms, from the shortest round trip."""
    best = None
    for _ in range(15):
        before = time.monotonic()
        browser_ms = driver.execute_script('return performance.timeOrigin + performance.now()')
        after = time.monotonic()
        trip = after - before
        if best is None or trip < best[0]:
            best = (trip, browser_ms - (before + trip / 2) * 1000)
    return best[1]


def main():
    quick = '--quick' in sys.argv
    changes = 60 if quick else 240
    folder = tempfile.mkdtemp(prefix='kv17d-web-bench-')
    log_path = os.path.join(folder, 'sim.log')
    sim = Sim(['--pattern', '0' * 30, '--log', log_path])
    kv17d = Kv17d(sim.terminal).start()
    kv17d.wait_online('0' * 30)
    pid = kv17d.process.pid
    idle_memory = memory_kib(pid)

    browser = Browser()
    driver = browser.driver
    driver.get(kv17d.base + '/')
    wait_for(lambda: driver.execute_script(
        "return document.querySelector('[data-link]').dataset.link") == 'online')
    driver.execute_script('''
        window.kv17Seen = [];
        new MutationObserver((records) => {
          const t = performance.timeOrigin + performance.now();
          for (const r of records) {
            const e = r.target;
            if (e.dataset.state === 'on' || e.dataset.state === 'off')
              window.kv17Seen.push([Number(e.dataset.input), e.dataset.state === 'on', t]);
          }
        }).observe(document.getElementById('inputs'),
                   {subtree: true, attributes: true, attributeFilter: ['data-state']});''')
    offset = browser_offset(driver)

    streams = [EventStream(kv17d) for _ in range(STREAMS)]
    arrivals = [[] for _ in range(STREAMS)]

    def reader(index):
        stream = streams[index]
        try:
            while True:
                event, _, data = stream.next()
                if event == 'change':
                    arrivals[index].append((time.monotonic(), data['input'], data['state'] == 'ON'))
        except (EOFError, OSError):
            pass

    threads = [threading.Thread(target=reader, args=(i,), daemon=True) for i in range(STREAMS)]
    for thread in threads:
        thread.start()
    time.sleep(1)
    open_memory = memory_kib(pid)

    state = ['0'] * 30
    start = time.monotonic()
    cpu_before = cpu_seconds(pid)
    rng = random.Random(17)
    for _ in range(changes):
        n = rng.randrange(30)
        state[n] = '1' if state[n] == '0' else '0'
        sim.command('toggle %d' % (n + 1))
        time.sleep(0.05 + rng.random() * 0.05)
    wait_for(lambda: all(len(a) >= changes for a in arrivals), timeout=60, what='every stream')
    wait_for(lambda: driver.execute_script('return window.kv17Seen.length') >= changes,
             timeout=60, what='the DOM')
    elapsed = time.monotonic() - start
    cpu = cpu_seconds(pid) - cpu_before
    busy_memory = memory_kib(pid)

    sent = reports_sent(log_path, start)
    sent = [s for s in sent][:changes]
    seen = driver.execute_script('return window.kv17Seen')
    dom = []
    for (when, n, on), (input_, on_seen, t) in zip(sent, seen):
        if (n, on) != (input_, on_seen):
            print('DOM: mismatched change', (n, on), (input_, on_seen))
            continue
        dom.append((t - offset) - when * 1000)
    stream_latency = []
    worst_per_stream = []
    mismatches = 0
    for index in range(STREAMS):
        mine = []
        for (when, n, on), (got, input_, on_got) in zip(sent, arrivals[index]):
            if (n, on) != (input_, on_got):
                mismatches += 1
                continue
            mine.append((got - when) * 1000)
        stream_latency += mine
        worst_per_stream.append(max(mine))

    print('kv17d web bench: %d changes at about 13 a second, %d event streams and one page'
          % (changes, STREAMS))
    print('  report byte -> Chromium DOM:  p50 %.1f ms, p99 %.1f ms, worst %.1f ms (%d changes)'
          % (percentile(dom, 50), percentile(dom, 99), max(dom), len(dom)))
    print('  report byte -> each of %d streams: p50 %.1f ms, p99 %.1f ms, worst %.1f ms '
          '(%d deliveries, %d mismatched)' % (STREAMS, percentile(stream_latency, 50),
                                              percentile(stream_latency, 99),
                                              max(stream_latency), len(stream_latency),
                                              mismatches))
    print('  streams with every change within 100 ms: %d of %d'
          % (sum(1 for w in worst_per_stream if w <= 100), STREAMS))
    print('  kv17d CPU with %d streams: %.2f s over %.1f s (%.1f %% of one core)'
          % (STREAMS, cpu, elapsed, 100 * cpu / elapsed))
    print('  kv17d memory: idle RSS %.1f MB; %d streams open %.1f MB; after the changes '
          '%.1f MB, peak %.1f MB' % (idle_memory['VmRSS'] / 1024, STREAMS,
                                     open_memory['VmRSS'] / 1024, busy_memory['VmRSS'] / 1024,
                                     busy_memory['VmHWM'] / 1024))
    for stream in streams:
        stream.close()
    browser.quit()
    kv17d.cleanup()
    sim.kill()


if __name__ == '__main__':
    main()
