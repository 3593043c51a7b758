#!/bin/bash
# wine-vs-linux.sh: the Linux kv17 and the Windows kv17.exe under Wine, side
# by side in one run, against kv17-sim on a pseudo-terminal and on an Xvfb
# display of the run's own. Prints one Markdown table: for each figure the
# Linux value, the Wine value (median and worst of the runs) and the ratio
# of the medians Wine/Linux, with notes under it.
#
#   bench/wine/wine-vs-linux.sh [--runs N] [--cold N] [--idle S] [--flood S]
#                               [--build DIR] [--stage DIR] [--wine PATH]
#                               [--work DIR] [--keep]
#
# Figures: start to window (spawn until the "KV17 " window is mapped; Wine
# with its wineserver kept running, and cold), idle CPU over --idle seconds
# (kv17.exe alone and with the wineserver), CPU under a line-rate flood, and
# the error of the recorded arrival stamps under the flood (CSV time against
# the simulator's log of the byte sent), with reports sent and changes lost.
#
# Defaults: build/ (kv17, kv17-sim), build-windows/kv17-1.0.0-win64 (copied
# into the work folder at the start, so a rebuild meanwhile does no harm) and
# /usr/lib/wine/wine64; also KV17_BUILD, KV17_WIN_STAGE and WINE in the
# environment. Needs python3, Xvfb and libX11; no root. A fresh Wine prefix
# is made in the work folder (a temporary one unless --work) and everything
# started is stopped at the end, also on failure or Ctrl+C.
# --runs 5 takes about 4.5 minutes. A benchmark: not part of the test run.
exec python3 "$(dirname "$0")/wine_vs_linux.py" "$@"
