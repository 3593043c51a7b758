#!/bin/bash
# Runs quarn.dll's test programs under Wine against kv17-sim: cross-builds the
# library and the programs with MinGW-w64, makes a Wine prefix of the test's
# own, maps COM1 to the simulator's pseudo-terminal through the registry
# (HKLM\Software\Wine\Ports), and plays the simulator's side when the program
# asks ("need: on 5", "need: quit").
# Usage: run_wine_test.sh SOURCE_DIR KV17_SIM WORK_DIR
# Exit status 77 (skipped) when the MinGW-w64 compiler or wine64 is missing.
set -u
source_dir=$1
simulator=$2
work=$3

skip() {
    echo "skipped: $1"
    exit 77
}
command -v x86_64-w64-mingw32-gcc-posix >/dev/null || skip "no x86_64-w64-mingw32-gcc-posix (gcc-mingw-w64-x86-64-posix)"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || skip "no wine64"

rm -rf "$work"
mkdir -p "$work"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$source_dir/link/windows" -B "$work/build" -DQUARN_WINE_TEST=ON \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" \
    >"$work/build.log" 2>&1 &&
    cmake --build "$work/build" >>"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "FAIL: cross-building quarn.dll"
    exit 1
}

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# In a session of its own: wineboot signals its process group as it ends.
setsid -w "$wine" wineboot -i >"$work/wineboot.log" 2>&1

sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    "$(dirname "$wine")/wineserver" -k 2>/dev/null
}
trap cleanup EXIT

mkfifo "$work/sim.in"
"$simulator" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 7>"$work/sim.in"
pty=
for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out")
    [ -n "$pty" ] && break
    sleep 0.05
done
[ -n "$pty" ] || { echo "FAIL: kv17-sim gave no terminal"; exit 1; }
echo "kv17-sim on $pty"

"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >"$work/reg.log" 2>&1 ||
    { cat "$work/reg.log"; echo "FAIL: mapping COM1"; exit 1; }
# Wine reads the ports at its start: the next program starts a fresh wineserver.
"$(dirname "$wine")/wineserver" -w

cp "$work/build/quarn.dll" "$work/build/quarn_wine_test.exe" "$work/build/quarn_fault_test.exe" "$work/"
cd "$work"

# Runs a test program, playing the simulator's side when it asks.
run_program() {
    coproc TEST { "$wine" "./$1" 2>>"$work/wine.err"; }
    local test_pid=$TEST_PID
    exec 8<&"${TEST[0]}" 9>&"${TEST[1]}"
    while IFS= read -r line <&8; do
        line=${line%$'\r'}
        echo "$line"
        case "$line" in
        "need: quit")
            echo quit >&7
            exec 7>&-
            wait "$sim_pid"
            sim_pid=
            echo done >&9
            ;;
        "need: "*)
            echo "${line#need: }" >&7
            # The simulator takes the command at once; its report follows on the line.
            echo done >&9
            ;;
        esac
    done
    exec 8<&- 9>&-
    wait "$test_pid"
}
# The faults first: the main program ends the simulator.
run_program quarn_fault_test.exe
fault_status=$?
run_program quarn_wine_test.exe
status=$?
[ "$status" -ne 0 ] || status=$fault_status
# Wine's own noise stays in wine.err; the library's lines are shown.
grep '^quarn: ' "$work/wine.err"
exit $status
