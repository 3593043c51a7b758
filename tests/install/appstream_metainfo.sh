#!/usr/bin/env bash
# The AppStream metainfo is clean for appstreamcli, pedantic remarks included,
# and its id and launchable name the desktop entry beside it.
#
# Usage: appstream_metainfo.sh PACKAGING_SOURCE_DIR
# Exits 77 (skipped) when appstreamcli is not on the machine.
set -euo pipefail

packaging=$1
if ! command -v appstreamcli >/dev/null; then
    echo "appstreamcli is not installed; skipping the metainfo check"
    exit 77
fi
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mapfile -t files < <(find "$packaging" -maxdepth 1 -name '*.metainfo.xml')
((${#files[@]} == 1)) || fail "expected one metainfo file in $packaging, found: ${files[*]:-none}"
metainfo=${files[0]}

report=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) ||
    fail "appstreamcli rejects $(basename "$metainfo"):"$'\n'"$report"
if grep -qE '^[EWIP]: ' <<<"$report"; then
    fail "appstreamcli has remarks on $(basename "$metainfo"):"$'\n'"$report"
fi

id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[[ $(basename "$metainfo") == "$id.metainfo.xml" ]] || fail "the file name does not match the id $id"
[[ -f $packaging/$id.desktop ]] || fail "no desktop entry $id.desktop for the id $id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"

echo "PASS: $(basename "$metainfo") is clean and names $id.desktop"
