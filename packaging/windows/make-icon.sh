#!/bin/sh
# Regenerates kv17.ico, the Windows icon of kv17.exe and of its installer,
# from packaging/kv17.svg: each size is rendered on its own by rsvg-convert
# (librsvg2-bin; ImageMagick's own SVG renderer drops the gradients), then
# ImageMagick's convert packs them into one .ico. The file is committed;
# run this after changing the SVG.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/../kv17.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pngs=
for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$svg"
    pngs="$pngs $work/$size.png"
done
# No time stamps in the embedded PNG, so the same SVG gives the same bytes.
# shellcheck disable=SC2086 # one word a file; the temporary folder has no blanks
convert $pngs -define png:exclude-chunks=date,time "$here/kv17.ico"
