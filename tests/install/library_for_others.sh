#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C program of
# one's own against the installed libquarn.so, as docs/library.md says:
#   cc mine.c $(pkg-config --cflags --libs quarn)
# with nothing from the build tree. The program must run on the installed
# library with no LD_LIBRARY_PATH, and carry bytes through it on a
# pseudo-terminal of its own.
#
# Usage: library_for_others.sh BUILD_ROOT [CFLAGS]
# (CFLAGS: what the program needs besides, e.g. the sanitizers' runtime when
# the library was built with them)
# Exits 77 (skipped) when no C compiler or pkg-config is on the machine.
set -euo pipefail

build=$(realpath "$1")
for tool in cc pkg-config; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed; skipping the check of the installed library"
        exit 77
    fi
done

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kv17-library.XXXXXX")")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
[[ -f $prefix/include/quarn.h ]] || fail "quarn.h is not installed in include/"

# Only the scratch prefix's pkg-config files, wherever the architecture puts them.
PKG_CONFIG_PATH=$(find "$prefix" -type d -name pkgconfig | paste -sd:)
export PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
[[ -n $PKG_CONFIG_PATH ]] || fail "no pkgconfig folder is installed"
pkg-config --exists quarn || fail "pkg-config does not find quarn in $PKG_CONFIG_PATH"
echo "pkg-config --cflags --libs quarn: $(pkg-config --cflags --libs quarn)"
[[ $(pkg-config --modversion quarn) == [0-9]* ]] || fail "quarn.pc gives no version"

cat >"$work/mine.c" <<'PROGRAM'
/* A program of one's own: a pseudo-terminal stands for the module. */
#define _XOPEN_SOURCE 600
#include <quarn.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    char device[256];
    if (PORTDEVICE(3, device, sizeof device) != 1 || strcmp(device, "/dev/ttyUSB7") != 0) {
        printf("PORTDEVICE gave \"%s\"\n", device);
        return 1;
    }
    int module = posix_openpt(O_RDWR | O_NOCTTY);
    if (module < 0 || grantpt(module) != 0 || unlockpt(module) != 0)
        return 2;
    setenv("QUARN_COM1", ptsname(module), 1);
    if (OPENCOM("COM1:9600,N,8,1") != 1) {
        printf("OPENCOM failed: %s\n", LASTERROR());
        return 1;
    }
    unsigned char byte = 0;
    if (SENDBYTE(0x20) != 1 || read(module, &byte, 1) != 1 || byte != 0x20) {
        printf("the query did not arrive\n");
        return 1;
    }
    byte = 0x85;
    if (write(module, &byte, 1) != 1 || READBYTE() != 0x85) {
        printf("the reply did not arrive\n");
        return 1;
    }
    int handle = PORTHANDLE();
    printf("handle %s, closed %d\n", handle >= 0 ? "given" : "missing", CLOSECOM());
    return 0;
}
PROGRAM

cd "$work"
# shellcheck disable=SC2046 # the flags are words of their own
cc -Wall -Werror ${2:-} -o mine mine.c $(pkg-config --cflags --libs quarn) >"$work/cc.log" 2>&1 ||
    { cat "$work/cc.log" >&2; fail "mine.c does not build against the installed library"; }

mkdir -p "$work/lock" "$work/config"
output=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD QUARN_COM3=/dev/ttyUSB7 QUARN_LOCK_DIR="$work/lock" \
    XDG_CONFIG_HOME="$work/config" QUARN_SYSTEM_CONFIG="$work/none.conf" ./mine 2>&1) ||
    fail "the program failed: $output"
[[ $output == "handle given, closed 1" ]] || fail "the program said: $output"

# It ran on the installed library, found through its own run path.
loaded=$(env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 ./mine | awk '/libquarn\.so/ { print $3 }')
installed=$(realpath "$(find "$prefix" -name libquarn.so)")
[[ $(realpath "$loaded") == "$installed" ]] || fail "the program loads '$loaded', not $installed"
[[ -z $(ls -A "$work/lock") ]] || fail "lock files were left: $(ls -A "$work/lock")"

echo "PASS: a program of one's own builds with pkg-config and runs on the installed libquarn.so"
