#!/usr/bin/env bash
# The systemd template unit kv17d@.service passes systemd-analyze verify, made
# from its template as an installation makes it, with its ExecStart pointed at
# the built kv17d (verify checks that the program is there), for one
# instance; and it keeps the hardening an operator expects, with no capability
# but the one to listen on Modbus TCP's port 502.
#
# Usage: kv17d_unit.sh UNIT_TEMPLATE KV17D
# Exits 77 (skipped) when systemd-analyze is not on the machine.
set -euo pipefail

unit=$1
program=$(realpath "$2")

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed; skipping the unit check"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kv17d-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=@KV17D_PROGRAM@ |ExecStart=$program |" "$unit" >"$work/kv17d@.service"
grep -q "^ExecStart=$program " "$work/kv17d@.service" || { echo "FAIL: no ExecStart=@KV17D_PROGRAM@ in the unit's template" >&2; exit 1; }

output=$(cd "$work" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no ./kv17d@COM2.service 2>&1) || {
    echo "FAIL: systemd-analyze verify:" >&2
    echo "$output" >&2
    exit 1
}
if [[ -n $output ]]; then
    echo "FAIL: systemd-analyze verify has remarks:" >&2
    echo "$output" >&2
    exit 1
fi

for setting in DynamicUser=yes SupplementaryGroups=dialout ProtectSystem=strict \
    ReadWritePaths=/run/lock NoNewPrivileges=yes LoadCredential=kv17d-mqtt-password \
    Restart=on-failure RestartPreventExitStatus=78 LimitCORE=0 \
    AmbientCapabilities=CAP_NET_BIND_SERVICE CapabilityBoundingSet=CAP_NET_BIND_SERVICE; do
    grep -qxF "$setting" "$unit" || { echo "FAIL: the unit lacks $setting" >&2; exit 1; }
done
# Each of these shuts the serial device out (an allow-list of devices, or a
# private /dev without it).
for setting in ProtectClock=yes PrivateDevices=yes DeviceAllow= DevicePolicy=; do
    if grep -q "^$setting" "$unit"; then
        echo "FAIL: the unit sets $setting, which keeps the port's device out" >&2
        exit 1
    fi
done
echo "PASS: kv17d@.service verifies and is hardened"
