#!/usr/bin/env bash
# The manual pages format without a single groff warning, and kv17-sim(1)
# documents every option that `kv17-sim --help` lists.
#
# Usage: manual_pages.sh PACKAGING_SOURCE_DIR KV17_SIM
# Exits 77 (skipped) when groff is not on the machine.
set -euo pipefail

pages=$1
simulator=$2

if ! command -v groff >/dev/null; then
    echo "groff is not installed; skipping the manual page checks"
    exit 77
fi

failed=0
for page in "$pages"/kv17.1 "$pages"/kv17-sim.1 "$pages"/kv17d.8; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || true
    if [[ -n $warnings ]]; then
        echo "FAIL: $(basename "$page") gives groff warnings:" >&2
        echo "$warnings" >&2
        failed=1
    fi
done

# Options as --help writes them, and as the page must spell them (\- for each
# hyphen, so that they print as the minus sign a user can type).
mapfile -t options < <("$simulator" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
((${#options[@]} > 0)) || { echo "FAIL: kv17-sim --help lists no options" >&2; exit 1; }
for option in "${options[@]}"; do
    if ! grep -qF -- "${option//-/\\-}" "$pages/kv17-sim.1"; then
        echo "FAIL: kv17-sim(1) does not document $option" >&2
        failed=1
    fi
done

((failed == 0)) && echo "PASS: manual pages are clean and document ${#options[@]} simulator options"
exit "$failed"
