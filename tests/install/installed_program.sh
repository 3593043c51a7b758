#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed kv17 against
# the installed simulator. The installed program has to find the installed
# libquarn.so on its own (no LD_LIBRARY_PATH, not the build tree's copy), read
# all inputs, and end cleanly on SIGTERM. Also checks the desktop integration
# files and the licence that the installation lays down.
#
# Usage: installed_program.sh BUILD_ROOT
set -euo pipefail

build=$(realpath "$1")
deadline=${KV17_TEST_DEADLINE:-30}

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kv17-install.XXXXXX")")
prefix=$work/prefix
kv17_pid=""
kv17d_pid=""
sim_pid=""

cleanup() {
    local pid
    for pid in $kv17_pid $kv17d_pid $sim_pid; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$work"/*.log "$work"/*.err; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log") (last lines)" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, fails at the deadline.
wait_for() {
    local what=$1
    shift
    local end=$((SECONDS + deadline))
    until "$@"; do
        ((SECONDS < end)) || fail "timed out after ${deadline}s waiting for $what"
        sleep 0.05
    done
}

# Third field of /proc/PID/stat, read after the command name in parentheses.
process_state() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    echo "${stat%% *}"
}
has_exited() { [[ $(process_state "$1") != [RSDT] ]]; }

echo "installing into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed"

# --- The installed layout.
for file in bin/kv17 bin/kv17-sim; do
    [[ -x $prefix/$file ]] || fail "$file is not installed as a program"
done
# libquarn.so is kv17's private library: in a folder of kv17's own, out of the
# dynamic linker's way; its header and pkg-config file are there for programs
# of one's own (library_for_others.sh builds one).
mapfile -t libraries < <(find "$prefix" -name libquarn.so)
((${#libraries[@]} == 1)) || fail "expected one installed libquarn.so, found: ${libraries[*]:-none}"
library=$(realpath "${libraries[0]}")
[[ $library == "$prefix"/lib*/kv17/libquarn.so ]] || fail "libquarn.so is outside kv17's library folder: $library"
[[ -f $prefix/include/quarn.h ]] || fail "the library's header quarn.h is not installed"
[[ -f $(dirname "$(dirname "$library")")/pkgconfig/quarn.pc ]] ||
    fail "quarn.pc is not installed beside kv17's library folder"
for page in kv17 kv17-sim; do
    [[ -f $prefix/share/man/man1/$page.1.gz ]] || fail "manual page $page(1) is not installed"
done
grep -q '^License: Expat' "$prefix/share/doc/kv17/copyright" 2>/dev/null ||
    fail "share/doc/kv17/copyright is missing or names no licence"

# --- The desktop entry: valid, and what it names is installed.
app_id=io.github.kv17.kv17
desktop=$prefix/share/applications/$app_id.desktop
[[ -f $desktop ]] || fail "$app_id.desktop is not installed"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate rejects $app_id.desktop"
[[ ! -s $work/desktop.log ]] || fail "desktop-file-validate has remarks on $app_id.desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
[[ -x $prefix/bin/${exec_line%% *} ]] || fail "Exec=$exec_line does not name an installed program"
icon=$prefix/share/icons/hicolor/scalable/apps/$(entry Icon).svg
[[ -f $icon ]] || fail "Icon=$(entry Icon) has no installed scalable icon"

# --- The AppStream metainfo beside it: the installed tree as a software
# centre reads it, the metainfo together with the desktop entry it launches.
[[ -f $prefix/share/metainfo/$app_id.metainfo.xml ]] || fail "$app_id.metainfo.xml is not installed"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate-tree --no-net "$prefix" >"$work/appstream.log" 2>&1 ||
        fail "appstreamcli validate-tree rejects the installed tree: $(cat "$work/appstream.log")"
fi

# --- The installed program on the installed simulator, from a directory that
# has nothing to do with the build.
cd "$work"
# Lock files are named by the base name of a path outside /dev: one of its own.
link=$work/kv17-installed-com1
"$prefix/bin/kv17-sim" --no-stdin --link "$link" --log "$work/sim.log" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for "the simulator's terminal $link" test -e "$link"

env -u LD_LIBRARY_PATH -u LD_PRELOAD QT_QPA_PLATFORM=offscreen QUARN_COM1="$link" \
    "$prefix/bin/kv17" >"$work/kv17.log" 2>"$work/kv17.err" &
kv17_pid=$!

maps_list_library() {
    has_exited "$kv17_pid" && fail "kv17 ended early"
    grep -q '/libquarn\.so$' "/proc/$kv17_pid/maps" 2>/dev/null
}
wait_for "kv17 to load libquarn.so" maps_list_library
loaded=$(grep -o '/[^ ]*/libquarn\.so$' "/proc/$kv17_pid/maps" | sort -u)
[[ $loaded == "$library" ]] || fail "kv17 loaded $loaded instead of the installed $library"
echo "kv17 loaded $loaded"

# Each of the four queries reaches the simulator and is answered. The simulator
# sends nothing unprompted here, so every byte it sends is a reply; its log has
# "SECONDS rx 0xHH" per byte received and "SECONDS tx 0xHH" per byte sent.
all_queries_answered() {
    has_exited "$kv17_pid" && fail "kv17 ended early"
    awk '$2 == "rx" && NF == 3 { pending++; seen[$3] = 1 }
         $2 == "tx" && pending > 0 { pending--; answered++ }
         END { exit !(seen["0x20"] && seen["0x21"] && seen["0x22"] && seen["0x23"] &&
                      pending == 0 && answered >= 4) }' "$work/sim.log" 2>/dev/null
}
wait_for "the simulator to answer the queries 0x20 to 0x23" all_queries_answered
grep -q '^quarn:' "$work/kv17.err" && fail "the library reported an error"

kill -TERM "$kv17_pid"
wait_for "kv17 to end on SIGTERM" has_exited "$kv17_pid"
status=0
wait "$kv17_pid" || status=$?
kv17_pid=""
((status == 0)) || fail "kv17 ended with status $status on SIGTERM"

# --- The installed kv17d: its page, its unit, and the program on the same
# installed library and simulator (no broker needed to read the module).
[[ -x $prefix/sbin/kv17d ]] || fail "sbin/kv17d is not installed as a program"
[[ -f $prefix/share/man/man8/kv17d.8.gz ]] || fail "manual page kv17d(8) is not installed"
[[ -f $prefix/lib/systemd/system/kv17d@.service ]] || fail "kv17d@.service is not installed"
# Under a prefix other than /usr the unit starts the kv17d installed with it.
grep -qxF "ExecStart=$prefix/sbin/kv17d --config /etc/kv17/kv17d.conf %i" \
    "$prefix/lib/systemd/system/kv17d@.service" ||
    fail "the installed kv17d@.service does not start $prefix/sbin/kv17d: $(grep ExecStart "$prefix/lib/systemd/system/kv17d@.service")"
[[ -f $prefix/share/doc/kv17/examples/kv17d.conf ]] || fail "the example kv17d.conf is not installed"
printf '[broker]\nhost = 127.0.0.1\nport = 1\n' >"$work/kv17d.conf"
env -u LD_LIBRARY_PATH -u LD_PRELOAD QUARN_COM1="$link" QUARN_LOCK_DIR="$work" \
    "$prefix/sbin/kv17d" --config "$work/kv17d.conf" COM1 >"$work/kv17d.log" 2>"$work/kv17d.err" &
kv17d_pid=$!
second_full_read() {
    has_exited "$kv17d_pid" && fail "kv17d ended early"
    (($(awk '$2 == "rx" && $3 == "0x23"' "$work/sim.log" | wc -l) >= 2))
}
wait_for "kv17d to read the module" second_full_read
loaded=$(grep -o '/[^ ]*/libquarn\.so$' "/proc/$kv17d_pid/maps" | sort -u)
[[ $loaded == "$library" ]] || fail "kv17d loaded $loaded instead of the installed $library"
kill -TERM "$kv17d_pid"
wait_for "kv17d to end on SIGTERM" has_exited "$kv17d_pid"
status=0
wait "$kv17d_pid" || status=$?
kv17d_pid=""
((status == 0)) || fail "kv17d ended with status $status on SIGTERM"

echo "PASS: the installed kv17 and kv17d ran on their installed library and read all inputs"
