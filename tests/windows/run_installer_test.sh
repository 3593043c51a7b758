#!/bin/bash
# Runs kv17's Windows installer under Wine, without a display, in a Wine prefix
# of the test's own: a silent install, what it put where (files, Start menu
# shortcut, Apps & features entry), the installed kv17.exe --version, a silent
# reinstall over it, then a silent uninstall; the user's settings planted in
# %APPDATA% must come through both untouched.
#
# Usage: run_installer_test.sh SETUP_EXE WORK_DIR
#        run_installer_test.sh STAGE_DIR WORK_DIR VERSION
# SETUP_EXE is named kv17-<version>-setup.exe; from a stage folder the
# installer is first built with makensis (packaging/windows/kv17.nsi).
# Exit status 0 pass, 1 fail (with a FAIL line), 77 skipped (no wine64, or no
# makensis for a stage folder).
set -u
input=$1
work=$2
version=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "skipped: $1"
    exit 77
}
fail() {
    echo "FAIL: $1"
    exit 1
}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || skip "no wine64"
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || skip "no wineserver"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ -d "$input" ]; then
    [ -n "$version" ] || fail "a stage folder needs the VERSION argument"
    command -v makensis >/dev/null || skip "no makensis (nsis)"
    setup=$work/kv17-$version-setup.exe
    makensis -V2 -DVERSION="$version" -DSTAGE="$(cd "$input" && pwd)" -DOUTFILE="$setup" \
        "$here/../../packaging/windows/kv17.nsi" >"$work/makensis.log" 2>&1 ||
        { cat "$work/makensis.log"; fail "makensis"; }
else
    setup=$input
    [ -f "$setup" ] || fail "no installer $setup"
    name=$(basename "$setup")
    version=${name#kv17-}
    version=${version%-setup.exe}
    if [ "$version" = "$name" ] || [ -z "$version" ]; then
        fail "$name is not named kv17-<version>-setup.exe"
    fi
fi
echo "installer $setup, version $version"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    "$wineserver" -k >/dev/null 2>&1
}
trap cleanup EXIT
# In a session of its own: wineboot signals its process group as it ends.
setsid -w "$wine" wineboot -i >"$work/wineboot.log" 2>&1
# A new Wine 8 prefix says Windows 7; the installer wants 10, as Qt 6 does.
"$wine" winecfg -v win10 >>"$work/wineboot.log" 2>&1 || fail "setting the prefix to Windows 10"

# Runs a Windows program, its output (CRs dropped) to the file $1.
run() {
    local out=$1
    shift
    timeout 120 "$wine" "$@" 2>>"$work/wine.err" | tr -d '\r' >"$out"
    return "${PIPESTATUS[0]}"
}
# Waits until every Windows program of the prefix has ended (an NSIS
# uninstaller returns at once and goes on from a copy in %TEMP%).
settle() {
    timeout 120 "$wineserver" -w || fail "Wine's programs still running after 120 s"
}

run "$work/appdata.txt" cmd /c 'echo %APPDATA%'
run "$work/appdata-unix.txt" winepath -u "$(cat "$work/appdata.txt")"
appdata=$(cat "$work/appdata-unix.txt")
[ -d "$appdata" ] || fail "no %APPDATA% folder ($(cat "$work/appdata.txt") -> $appdata)"

drive_c=$WINEPREFIX/drive_c
instdir=$drive_c/"Program Files"/kv17
instdir_win='C:\Program Files\kv17'
shortcut=$drive_c/ProgramData/Microsoft/Windows/"Start Menu"/Programs/kv17.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kv17'

# The user's files, which neither the installer nor the uninstaller may touch.
user_files=("$appdata/kv17/kv17.conf" "$appdata/quarn/ports.conf")
plant_user_files() {
    for f in "${user_files[@]}"; do
        mkdir -p "$(dirname "$f")"
        printf '# the user'\''s own, %s\r\n[reconnect]\r\nautomatic=true\r\n' "$f" >"$f"
        cp "$f" "$work/$(basename "$f").orig"
    done
}
check_user_files() {
    for f in "${user_files[@]}"; do
        cmp -s "$f" "$work/$(basename "$f").orig" || fail "$1 changed or removed $f"
    done
}

install() {
    run "$work/setup.out" "$setup" /S
    local status=$?
    [ $status -eq 0 ] || fail "$1 ended with status $status"
}

check_installed() {
    for f in kv17.exe quarn.dll platforms/qwindows.dll Uninstall.exe; do
        [ -f "$instdir/$f" ] || fail "$1: no $f in $instdir"
    done
    [ ! -e "$drive_c/Program Files (x86)/kv17" ] || fail "$1: installed into Program Files (x86)"
    [ -f "$shortcut" ] || fail "$1: no Start menu shortcut at $shortcut"
    grep -qaF "$instdir_win\\kv17.exe" "$shortcut" || fail "$1: the shortcut does not lead to $instdir_win\\kv17.exe"

    run "$work/reg.txt" reg query "$key" || fail "$1: no uninstall entry $key"
    local name expected value
    while IFS='|' read -r name expected; do
        value=$(sed -n "s/^    $name    REG_[A-Z]*    //p" "$work/reg.txt")
        [ "$value" = "$expected" ] || fail "$1: $name is '$value', not '$expected'"
    done <<EOF
DisplayName|kv17
DisplayVersion|$version
Publisher|the kv17 developers
DisplayIcon|$instdir_win\\kv17.exe,0
InstallLocation|$instdir_win
UninstallString|"$instdir_win\\Uninstall.exe"
QuietUninstallString|"$instdir_win\\Uninstall.exe" /S
URLInfoAbout|https://github.com/kv17/kv17
NoModify|0x1
NoRepair|0x1
EOF
    # What Apps & features shows as the size: the folder's files, in KB.
    value=$(sed -n 's/^    EstimatedSize    REG_DWORD    //p' "$work/reg.txt")
    [ -n "$value" ] || fail "$1: no EstimatedSize"
    local size
    size=$(find "$instdir" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s / 1024 }')
    ((value >= size - 1 && value <= size + 1)) ||
        fail "$1: EstimatedSize is $((value)) KB, the folder's files hold $size KB"
    # 64-bit only: nothing in the 32-bit view.
    run "$work/reg32.txt" reg query "$key" /reg:32 && fail "$1: an uninstall entry in the 32-bit registry view"
}

start=$SECONDS
plant_user_files

install "the silent install"
check_installed "after the install"
check_user_files "the install"

run "$work/version.txt" "$instdir/kv17.exe" --version ||
    fail "kv17.exe --version ended with status $? (stderr in $work/wine.err)"
grep -qx "kv17 $version" "$work/version.txt" ||
    fail "kv17.exe --version printed '$(head -c 200 "$work/version.txt")', not 'kv17 $version'"

install "the silent reinstall"
settle
check_installed "after the reinstall"
check_user_files "the reinstall"

run "$work/uninstall.out" "$instdir/Uninstall.exe" /S || fail "Uninstall.exe /S ended with status $?"
settle
[ ! -e "$instdir" ] || fail "the uninstall left $instdir: $(cd "$instdir" && find . | head -20 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut $shortcut"
run "$work/reg-after.txt" reg query "$key" && fail "the uninstall left the entry $key"
check_user_files "the uninstall"

echo "pass: installed, reinstalled and uninstalled kv17 $version in $((SECONDS - start)) s (Wine prefix not counted)"
exit 0
