#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder and
# checks what a user's apt-get would see: the file name, the dependencies found
# by dpkg-shlibdeps, the files under /usr; and what lintian finds: no error,
# and no missing hardening. Its remaining remarks are printed.
#
# Usage: debian_package.sh BUILD_ROOT VERSION
# Exits 77 (skipped) when the Debian packaging tools are not on the machine.
set -euo pipefail

build=$(realpath "$1")
version=$2

# CPack needs file(1) to find the binaries that dpkg-shlibdeps looks at.
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed; skipping the package check"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kv17-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }

package=$work/kv17_${version}_$(dpkg --print-architecture).deb
[[ -f $package ]] || fail "no $(basename "$package"); cpack made: $(cd "$work" && ls -- *.deb 2>/dev/null)"

field() { dpkg-deb --field "$package" "$1"; }
[[ $(field Package) == kv17 ]] || fail "package name is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "package version is '$(field Version)'"
[[ -n $(field Maintainer) ]] || fail "the package has no maintainer"
[[ -n $(field Section) ]] || fail "the package has no section"
depends=$(field Depends)
echo "Depends: $depends"
for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libmosquitto1; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

contents=$(dpkg-deb --contents "$package" | awk '{ print $NF }')
for file in ./usr/bin/kv17 ./usr/bin/kv17-sim \
    ./usr/share/applications/io.github.kv17.kv17.desktop \
    ./usr/share/metainfo/io.github.kv17.kv17.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/kv17.svg \
    ./usr/share/doc/kv17/copyright \
    ./usr/share/man/man1/kv17.1.gz ./usr/share/man/man1/kv17-sim.1.gz \
    ./usr/sbin/kv17d ./usr/share/man/man8/kv17d.8.gz ./usr/lib/systemd/system/kv17d@.service \
    ./usr/share/doc/kv17/examples/kv17d.conf; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
# The unit starts the kv17d the package installs.
unit=$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/lib/systemd/system/kv17d@.service)
grep -qxF 'ExecStart=/usr/sbin/kv17d --config /etc/kv17/kv17d.conf %i' <<<"$unit" ||
    fail "the package's kv17d@.service does not start /usr/sbin/kv17d: $(grep ExecStart <<<"$unit")"
# The private library lives in kv17's own folder, away from the linker's.
grep -qE '^\./usr/lib/([^/]+/)?kv17/libquarn\.so$' <<<"$contents" || fail "the package lacks libquarn.so in kv17's library folder"
# For programs of one's own: the header, and the pkg-config file beside the
# library's folder; no other header.
grep -qxF ./usr/include/quarn.h <<<"$contents" || fail "the package lacks /usr/include/quarn.h"
grep -qE '^\./usr/lib/([^/]+/)?pkgconfig/quarn\.pc$' <<<"$contents" || fail "the package lacks quarn.pc"
others=$(grep '/include/.' <<<"$contents" | grep -vxF ./usr/include/quarn.h || true)
[[ -z $others ]] || fail "the package installs other headers: $others"
if grep -v '^\./usr/' <<<"$contents" | grep -qvE '^\./$'; then
    fail "the package installs outside /usr: $(grep -v '^\./usr/' <<<"$contents" | tr '\n' ' ')"
fi

# lintian as Debian's archive would judge the package, with the pedantic
# remarks that name missing hardening.
lintian --pedantic --display-info "$package" >"$work/lintian.log" 2>&1 || true
echo "lintian --pedantic:"
sed 's/^/  /' "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
grep -q ' hardening-' "$work/lintian.log" && fail "lintian finds missing hardening"

echo "PASS: $(basename "$package") with its dependencies and files under /usr, no lintian errors"
