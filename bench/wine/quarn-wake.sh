#!/bin/bash
# quarn-wake.sh: quarn.dll's arrival watch under Wine, without Qt. Cross-builds
# quarn.dll and bench/wine/quarn_wake_bench.c with MinGW-w64, maps COM1 of a
# fresh Wine prefix to kv17-sim's pseudo-terminal, and prints:
#   - idle: the program's CPU time while it waits on PORTHANDLE's event for
#     IDLE seconds with nothing arriving, its wake-ups, and the wineserver's
#     CPU time in the same span;
#   - flood: FLOOD seconds of line-rate reports, the CPU time, and the error of
#     each byte's arrival stamp (the wall clock when READBYTE returned it)
#     against the simulator's log of the byte sent: median, p99, worst.
#
#   bench/wine/quarn-wake.sh KV17_SIM [IDLE_S] [FLOOD_S] [WORK_DIR]
#
# A benchmark, not a test: about IDLE + FLOOD + 30 s (the cross build and the
# Wine prefix). Needs MinGW-w64, wine64 and python3; no display.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
simulator=$1
idle=${2:-10}
flood=${3:-5}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/quarn-wake.XXXXXX")}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "no wine64" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$source_dir/link/windows" -B "$work/build" -DQUARN_WINE_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" \
    >"$work/build.log" 2>&1 &&
    cmake --build "$work/build" >>"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "cross-building quarn.dll and the benchmark failed" >&2
    exit 1
}

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
setsid -w "$wine" wineboot -i >"$work/wineboot.log" 2>&1

sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    "$(dirname "$wine")/wineserver" -k 2>/dev/null
}
trap cleanup EXIT

mkfifo "$work/sim.in"
"$simulator" --log "$work/sim.log" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 7>"$work/sim.in"
pty=
for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out")
    [ -n "$pty" ] && break
    sleep 0.05
done
[ -n "$pty" ] || { echo "kv17-sim gave no terminal" >&2; exit 1; }
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >"$work/reg.log" 2>&1 ||
    { cat "$work/reg.log"; exit 1; }
"$(dirname "$wine")/wineserver" -w

# The wineserver's user and system time in ms (it serves every wait and read).
server_cpu_ms() {
    local pid
    pid=$(pgrep -n -x wineserver64 || pgrep -n -x wineserver)
    [ -n "$pid" ] || { echo 0; return; }
    awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$pid/stat"
}

cp "$work/build/quarn.dll" "$work/build/quarn_wake_bench.exe" "$work/"
cd "$work"
coproc BENCH { "$wine" ./quarn_wake_bench.exe "$idle" "$flood" 2>"$work/wine.err"; }
bench_pid=$BENCH_PID
exec 8<&"${BENCH[0]}" 9>&"${BENCH[1]}"
server_idle=
while IFS= read -r line <&8; do
    line=${line%$'\r'}
    case "$line" in
    "need: idle start")
        server_start=$(server_cpu_ms)
        echo done >&9
        ;;
    "need: flood on")
        server_idle=$(awk -v a="$server_start" -v b="$(server_cpu_ms)" -v s="$idle" \
            'BEGIN { printf "%.0f ms CPU (%.2f %% of a core)", b - a, (b - a) / (s * 10) }')
        echo "flood on" >&7
        echo done >&9
        ;;
    "need: quit")
        echo quit >&7
        exec 7>&-
        wait "$sim_pid"
        sim_pid=
        echo done >&9
        ;;
    "need: "*)
        echo "${line#need: }" >&7
        echo done >&9
        ;;
    *) echo "$line" ;;
    esac
done
wait "$bench_pid" || exit 1
echo "idle: the wineserver used $server_idle meanwhile"
python3 - "$work/sim.log" "$work/stamps.txt" <<'PY'
import statistics, sys, time
# The simulator's log counts from its start on the monotonic clock; the stamps
# are on the wall clock: the offset between the two, taken now, joins them.
offset = time.clock_gettime_ns(time.CLOCK_REALTIME) - time.clock_gettime_ns(time.CLOCK_MONOTONIC)
start = None
sent = []
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 2 and parts[1] == "start":
        start = int(round(float(parts[parts.index("clock") + 1]) * 1e9))
    elif len(parts) >= 3 and parts[1] == "tx":
        sent.append((int(round(float(parts[0]) * 1e9)), int(parts[2], 16)))
got = [(int(a), int(b, 16)) for a, b in (l.split() for l in open(sys.argv[2]))]
# Every byte sent while the program had the line open comes in order: the
# stamps are matched to the last len(got) bytes sent.
if len(got) > len(sent) or [b for _, b in sent[len(sent) - len(got):]] != [b for _, b in got]:
    print(f"flood: the bytes read ({len(got)}) are not the last ones sent ({len(sent)})")
    sys.exit(1)
errors = sorted((stamp - (start + t + offset)) / 1e6
                for (t, _), (stamp, _) in zip(sent[len(sent) - len(got):], got))
p99 = errors[min(len(errors) - 1, int(len(errors) * 0.99))]
print(f"flood: stamp error of {len(errors)} bytes: median {statistics.median(errors):.2f} ms, "
      f"p99 {p99:.2f} ms, worst {errors[-1]:.2f} ms, least {errors[0]:.2f} ms")
PY
