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
"$prefix/bin/vl-sim" --version | grep -q '^Velkaro-Tool V.*(vl-sim, revision ' || { echo "vl-sim --version"; fail=1; }

# The manual pages are installed and format without warnings, and each
# names every option its program's --help lists.
for prog in vl-tool vl-sim; do
  page="$prefix/share/man/man1/$prog.1"
  [ -e "$page" ] || { echo "missing after install: share/man/man1/$prog.1"; fail=1; continue; }
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || { echo "$prog.1: $warnings"; fail=1; }
  text="$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')"
  options="$("$prefix/bin/$prog" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)"
  [ "$prog" = vl-sim ] && options="--keep-running --log --unplug-after --replug-after --replug-gap --link --topology --version"
  for o in $options; do
    grep -q -- "$o" <<<"$text" || { echo "$prog.1 does not name $o"; fail=1; }
  done
done

# The completion is installed for both programs and offers the options.
for prog in vl-tool vl-sim; do
  [ -e "$prefix/share/bash-completion/completions/$prog" ] || {
    echo "missing after install: share/bash-completion/completions/$prog"; fail=1; }
done
offered="$(PATH="$prefix/bin:$PATH" bash -c '
  source "$1/share/bash-completion/completions/vl-tool"
  COMP_WORDS=(vl-tool --li); COMP_CWORD=1; _vl_tool; printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(vl-tool --read-params ""); COMP_CWORD=2; _vl_tool; printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(vl-sim --topo); COMP_CWORD=1; _vl_sim; printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix")"
for want in --list-ports --list-versions 0 5 --topology; do
  grep -qx -- "$want" <<<"$offered" || { echo "completion does not offer $want"; fail=1; }
done
for o in $("$prefix/bin/vl-tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$o" "$prefix/share/bash-completion/completions/vl-tool" || { echo "completion lacks $o"; fail=1; }
done
# The revision --version names: "git describe" of the source tree when it is
# the top of a checkout, "unknown" otherwise (an unpacked source archive,
# even one that lies inside another checkout).
src="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$prefix" "$tree"' EXIT
revision() {
  cmake -DGIT="$(command -v git)" -DSRC="$1" -DOUT="$tree/out.h" -P "$src/cmake/WriteRevision.cmake"
  sed -n 's/^#define VL_REVISION "\(.*\)"$/\1/p' "$tree/out.h"
}
mkdir -p "$tree/archive"
[ "$(revision "$tree/archive")" = unknown ] || { echo "revision outside a checkout is not unknown"; fail=1; }
git -C "$tree" init -q && git -C "$tree" -c user.name=t -c user.email=t@t commit -q --allow-empty -m x
[ "$(revision "$tree/archive")" = unknown ] || { echo "revision of a folder inside another checkout"; fail=1; }
[ "$(revision "$tree")" = "$(git -C "$tree" rev-parse --short HEAD)" ] || { echo "revision of a checkout"; fail=1; }
git -C "$tree" tag v9.9
[ "$(revision "$tree")" = v9.9 ] || { echo "revision of a tagged checkout: $(revision "$tree")"; fail=1; }
exit $fail
