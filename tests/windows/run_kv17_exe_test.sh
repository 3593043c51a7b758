#!/bin/bash
# Runs the Windows kv17.exe under Wine and Xvfb against kv17-sim, as a user
# would on Windows with the module on COM1: the full read and the reports
# recorded in a CSV with their times, a pulse among them; the link lost when
# the module goes and found again when it comes back on the same COM port;
# and "COM Interface Error" for a port that is not there; the SDK's example
# built from the package and run on the same COM1; the window at 150 %
# display scaling. Also takes the window's screenshots (WORK_DIR/kv17-wine.png
# and kv17-wine-150.png).
#
# COM1 is mapped to the simulator's terminal through Wine's registry
# (HKLM\Software\Wine\Ports); the simulator keeps a link at a fixed path to
# its terminal, so that a restarted simulator is the same COM1 again.
#
# Usage: run_kv17_exe_test.sh STAGE_DIR KV17_SIM WORK_DIR
# STAGE_DIR is the folder scripts/windows makes (kv17.exe with its DLLs).
# Exit status 0 pass, 1 fail (with a FAIL line), 77 skipped.
set -u
stage=$1
simulator=$2
work=$3

skip() {
    echo "skipped: $1"
    exit 77
}
fail() {
    echo "FAIL: $1"
    for log in "$work"/kv17*.err "$work"/sim*.err; do
        [ -s "$log" ] && { echo "--- $log"; tail -20 "$log"; }
    done
    [ -f "$work/record.csv" ] && { echo "--- record.csv"; cat "$work/record.csv"; }
    exit 1
}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || skip "no wine64"
wineserver=$(dirname "$wine")/wineserver
for tool in Xvfb xdotool xclip; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
[ -x "$stage/kv17.exe" ] || [ -f "$stage/kv17.exe" ] || fail "no $stage/kv17.exe"
[ -x "$simulator" ] || skip "no simulator at $simulator"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
stage=$(cd "$stage" && pwd)

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=
xvfb_pid=
sim_pid=
kv17_pid=
cleanup() {
    [ -n "$kv17_pid" ] && kill "$kv17_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    "$wineserver" -k >/dev/null 2>&1
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# A display of the test's own.
for number in $(seq 150 250); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$number" ]; then
        display=:$number
        break
    fi
    xvfb_pid=
done
[ -n "$display" ] || fail "no Xvfb display"
export DISPLAY=$display

# In a session of its own: wineboot signals its process group as it ends.
setsid -w "$wine" wineboot -i >"$work/wineboot.log" 2>&1

link=$work/com1
start_sim() {
    "$simulator" --link "$link" "$@" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    exec 7>"$work/sim.in"
    for _ in $(seq 100); do
        [ -L "$link" ] && [ -s "$work/sim.out" ] && return 0
        sleep 0.05
    done
    fail "kv17-sim gave no terminal"
}
stop_sim() {
    echo quit >&7
    exec 7>&-
    wait "$sim_pid"
    sim_pid=
}
mkfifo "$work/sim.in"

"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >"$work/reg.log" 2>&1 ||
    { cat "$work/reg.log"; fail "mapping COM1"; }
# The user's settings: reconnect when the device comes back.
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming | head -n 1)
[ -d "$appdata" ] || fail "no %APPDATA% in the Wine prefix"
mkdir -p "$appdata/kv17"
printf '[reconnect]\r\nautomatic=true\r\n' >"$appdata/kv17/kv17.conf"
# Wine reads the ports at its start: the next program starts a fresh wineserver.
"$wineserver" -w

# Waits up to $1 seconds for the recording to hold a line matching $2.
wait_record() {
    local seconds=$1 pattern=$2
    for _ in $(seq $((seconds * 10))); do
        grep -q -E "$pattern" "$work/record.csv" 2>/dev/null && return 0
        kill -0 "$kv17_pid" 2>/dev/null || fail "kv17.exe ended (waiting for /$pattern/)"
        sleep 0.1
    done
    fail "the recording never had /$pattern/"
}

# The first visible window whose caption matches, waited for up to 20 s;
# nothing when none came.
find_window() {
    local found=
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$found" ] && break
        sleep 0.2
    done
    echo "$found"
}
# The message box's window (its caption is "KV17", the main window's "KV17 ").
find_box() { find_window '^KV17$'; }
# Ends the kv17.exe started last.
stop_kv17() {
    kill "$kv17_pid" 2>/dev/null
    wait "$kv17_pid" 2>/dev/null
    kv17_pid=
}
# Presses the box's default button (OK) with the Return key, as a user
# would; there is no window manager, so a click on the box gives it focus.
dismiss_box() {
    local box
    box=$(find_box)
    [ -n "$box" ] || fail "no message box"
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) click 1
    sleep 0.3
    xdotool key Return
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name '^KV17$' >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the message box stayed"
}

start_sim --pattern 10000000_00000000_00000000_000001
record_windows_path="Z:${work//\//\\}\\record.csv"
"$wine" "$stage/kv17.exe" --record "$record_windows_path" >"$work/kv17.out" 2>"$work/kv17.err" &
kv17_pid=$!

# The full read: input 1 and input 30 on, the rest off, all from the full read.
wait_record 60 '^[^,]*,[^,]*,30,[^,]*,1,full read'
grep -q -E '^[^,]*,[^,]*,1,[^,]*,1,full read' "$work/record.csv" || fail "input 1 not on from the full read"
ons=$(grep -c -E ',1,full read' "$work/record.csv")
[ "$ons" -eq 2 ] || fail "$ons inputs on from the full read, not 2"
echo "full read recorded"

# A pulse on input 5, reported by the module; the CSV has both edges with
# their times, the later one after the earlier one.
echo "on 5" >&7
wait_record 10 '^[^,]*,[^,]*,5,[^,]*,1,report'
sleep 0.3
echo "off 5" >&7
wait_record 10 '^[^,]*,[^,]*,5,[^,]*,0,report'
rise=$(grep -E '^[^,]*,[^,]*,5,[^,]*,1,report' "$work/record.csv" | cut -d, -f1)
fall=$(grep -E '^[^,]*,[^,]*,5,[^,]*,0,report' "$work/record.csv" | cut -d, -f1)
[[ $rise < $fall ]] || fail "the pulse's edges out of order: $rise, $fall"
echo "pulse recorded: $rise to $fall"

# The window, as a user sees it.
window=$(xdotool search --sync --onlyvisible --name '^KV17 ' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no kv17 window on the display"
sleep 1
import -display "$display" -window "$window" "$work/kv17-wine.png" 2>/dev/null || true

# The module goes: the link is lost; it comes back on the same COM1: kv17
# connects again by itself and reads the inputs anew.
stop_sim
wait_record 15 'lost COM1'
echo "loss recorded"
# The loss is told in a message box; the reconnect waits until the user has
# read it, as on Linux.
dismiss_box
start_sim --pattern 01000000_00000000_00000000_000000
wait_record 40 '^[^,]*,[^,]*,2,[^,]*,1,full read'
echo "reconnected"

stop_kv17

# A program of one's own on quarn.dll: the SDK's example, built with MinGW-w64
# from what the package holds (quarn.h, the import library), reads the same
# module (input 2 on since the reconnect); a port that is not there is
# explained, with status 1.
if command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
    mkdir -p "$work/sdk"
    cp "$stage/sdk/"* "$stage/quarn.dll" "$work/sdk/"
    (cd "$work/sdk" && x86_64-w64-mingw32-gcc-posix quarn-example.c -I. -L. -lquarn \
        -o quarn-example.exe) >"$work/sdk/build.log" 2>&1 ||
        { cat "$work/sdk/build.log"; fail "building the SDK's example"; }
    (cd "$work/sdk" && "$wine" quarn-example.exe 1 0 >"$work/sdk/run.out" 2>"$work/sdk/run.err")
    status=$?
    grep -q ' 2=on' "$work/sdk/run.out" && grep -q ' 1=off' "$work/sdk/run.out" && [ "$status" -eq 0 ] ||
        { cat "$work/sdk/run.out"; fail "the SDK's example on COM1 (status $status)"; }
    (cd "$work/sdk" && "$wine" quarn-example.exe 200 0 >"$work/sdk/missing.out" 2>"$work/sdk/missing.err")
    status=$?
    [ "$status" -eq 1 ] && grep -q 'no such port' "$work/sdk/missing.err" ||
        { grep -v '^0x' "$work/sdk/missing.err" | head -5; fail "the SDK's example on COM200 (status $status)"; }
    echo "the SDK's example reads COM1 and explains COM200"
fi
stop_sim

# A port that is not there: the message, copied from its box as Windows
# lets a user copy any message box's text (Ctrl+C).
QUARN_COM1='\\.\COM9' "$wine" "$stage/kv17.exe" >"$work/kv17-missing.out" 2>"$work/kv17-missing.err" &
kv17_pid=$!
box=$(find_box)
[ -n "$box" ] || fail "no message box for the missing port"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) click 1
sleep 0.3
xdotool key ctrl+c
copied=
for _ in $(seq 30); do
    copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
    [ -n "$copied" ] && break
    sleep 0.2
done
echo "$copied" >"$work/message.txt"
grep -q 'COM Interface Error' "$work/message.txt" || fail "the box for COM9 said: $copied"
echo "missing port: \"COM Interface Error\""
grep -q 'COM9\|COM1' "$work/kv17-missing.err" || fail "the library named no port on standard error"

stop_kv17

# At 150 % display scaling the window is the design scaled as a whole:
# 277 x 255 device-independent pixels are 416 x 383 of the display's (a
# pixel either way for rounding). Wine takes the scaling at its start.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >"$work/reg.log" 2>&1 ||
    { cat "$work/reg.log"; fail "setting 150 % scaling"; }
"$wineserver" -w
start_sim --pattern 10000000_00000000_00000000_000001
"$wine" "$stage/kv17.exe" >"$work/kv17-150.out" 2>"$work/kv17-150.err" &
kv17_pid=$!
window=$(find_window '^KV17 ')
[ -n "$window" ] || fail "no kv17 window at 150 %"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
if [ $((WIDTH - 416)) -lt -1 ] || [ $((WIDTH - 416)) -gt 1 ] ||
    [ $((HEIGHT - 383)) -lt -1 ] || [ $((HEIGHT - 383)) -gt 1 ]; then
    fail "the window at 150 % is ${WIDTH}x$HEIGHT, not 416x383"
fi
import -display "$display" -window "$window" "$work/kv17-wine-150.png" 2>/dev/null || true
echo "150 % scaling: ${WIDTH}x$HEIGHT"
stop_sim

echo "PASS"
