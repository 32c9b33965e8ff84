#!/usr/bin/env bash
# cmake --install into a fresh prefix gives the program, the simulator, a
# valid desktop entry whose icon and program are installed, and the udev rule.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/vl-tool bin/vl-sim share/applications/vl-tool.desktop \
         share/icons/hicolor/scalable/apps/vl-tool.svg share/doc/VLTool/60-vl-tool-serial.rules; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; fail=1; }
done
[ -x "$prefix/bin/vl-tool" ] || { echo "bin/vl-tool is not executable"; fail=1; }
desktop="$prefix/share/applications/vl-tool.desktop"
desktop-file-validate "$desktop" || fail=1
grep -qx 'Exec=vl-tool' "$desktop" || { echo "desktop entry does not start vl-tool"; fail=1; }
grep -qx 'Icon=vl-tool' "$desktop" || { echo "desktop entry names another icon"; fail=1; }
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$prefix/share/icons/hicolor/scalable/apps/vl-tool.svg" || { echo "icon is not well-formed SVG"; fail=1; }
"$prefix/bin/vl-tool" --version | grep -q '^Velkaro-Tool V' || { echo "installed vl-tool does not run"; fail=1; }
exit $fail
