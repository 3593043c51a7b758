#!/bin/sh
# Prints the uninstaller's part of kv17.nsi for a stage folder: a Delete line
# for each file and an RMDir line for each folder, deepest first, so that the
# uninstaller removes exactly what the installer's File /r put in and nothing
# else. kv17.nsi runs it through !system while it is compiled.
# Usage: uninstall-list.sh STAGE
set -eu
stage=$1
[ -d "$stage" ] || { echo "uninstall-list.sh: no stage folder $stage" >&2; exit 1; }
cd "$stage"

# NSIS quoting: "$" is written "$$" and a double quote "$\"". A line break in
# a name cannot be written at all.
quote() {
    printf '%s' "$1" | sed -e 's/\$/$$/g' -e 's/"/$\\"/g' -e 's|^\./||' -e 's|/|\\|g'
}
if find . -name '*
*' | grep -q .; then
    echo "uninstall-list.sh: a name in $stage holds a line break" >&2
    exit 1
fi

# shellcheck disable=SC2016 # $INSTDIR is NSIS's, written as it is
find . -mindepth 1 ! -type d | LC_ALL=C sort | while IFS= read -r path; do
    printf 'Delete "$INSTDIR\\%s"\n' "$(quote "$path")"
done
# In reverse order a folder comes after everything in it.
# shellcheck disable=SC2016
find . -mindepth 1 -type d | LC_ALL=C sort -r | while IFS= read -r path; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(quote "$path")"
done
