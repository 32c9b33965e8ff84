#!/usr/bin/env python3
"""Fails on an include that points up or sideways (docs/layers.md).

    python3 .ci/check-layers.py BUILD_DIR

Reads the library graph the configure step wrote (BUILD_DIR/layers/
libraries.txt: each library's folder, own headers, sources and links; the
configure step has already refused links that point up or sideways) and
BUILD_DIR/compile_commands.json, then

1. reads every include of every library's sources: a project header must be
   spelled "folder/File.h" and belong to a library this one links; a Qt
   header must come from a Qt module it links; every Qt module besides Core
   and Widgets that a library links must be used by one of its sources;
2. proves that the build refuses the rest: with each library's own compile
   command it preprocesses one of its own headers (which must work) and one
   header of every library it does not link, plus <QWidget> in core
   libraries, <QSerialPort> and <QNetworkAccessManager> where that module is
   not linked (each of which must fail for want of the header).
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Qt modules whose headers each library may not see unless it links them.
PROBE_QT = {"SerialPort": "QSerialPort", "Network": "QNetworkAccessManager"}
# What a Qt module brings with it (its own public links).
QT_IMPLIES = {
    "Widgets": {"Gui"},
    "OpenGLWidgets": {"OpenGL", "Widgets", "Gui"},
    "OpenGL": {"Gui"},
    "Charts": {"Widgets", "Gui"},
    "Test": set(),
}


class Library:
    def __init__(self, line):
        f = line.rstrip("\n").split("|")
        self.name, self.kind, self.folder, self.inc = f[0], f[1], f[2], f[3]
        split = lambda s: [x for x in s.split(",") if x]
        self.headers = split(f[4])
        self.sources = split(f[5])
        self.links = split(f[6])
        self.iface = [x for x in split(f[7]) if not x.startswith("$<LINK_ONLY:")]


def load(build):
    with open(os.path.join(build, "layers", "libraries.txt")) as fh:
        libs = {l.name: l for l in map(Library, fh) if l.name}
    return libs


def visible(libs, lib):
    """Libraries (and Qt6:: targets) whose headers lib's sources can see."""
    seen = {lib.name}
    stack = list(lib.links)
    while stack:
        d = stack.pop()
        if d in seen:
            continue
        seen.add(d)
        if d in libs:
            stack.extend(libs[d].iface)
    return seen


def qt_modules(names):
    mods = {"Core"}
    for n in names:
        if n.startswith("Qt6::"):
            m = n[5:]
            mods.add(m)
            mods |= QT_IMPLIES.get(m, set())
    return mods


def qt_include_root(commands):
    for _, cmd in commands.values():
        for i, a in enumerate(cmd):
            if a == "-isystem" and cmd[i + 1].endswith("/qt6/QtCore"):
                return os.path.dirname(cmd[i + 1])
    return None


def static_check(libs, qt_root):
    owner = {h: l.name for l in libs.values() for h in l.headers}
    errors = []
    for lib in libs.values():
        vis = visible(libs, lib)
        mods = qt_modules(vis)
        used_modules = set()
        for src in lib.sources:
            try:
                text = open(src, encoding="utf-8", errors="replace").read()
            except OSError:
                continue
            for m in INCLUDE.finditer(text):
                kind, name = m.group(1), m.group(2)
                line = text.count("\n", 0, m.start()) + 1
                where = f"{os.path.relpath(src, ROOT)}:{line}"
                if kind == '"':
                    if ".." in name.split("/"):
                        errors.append(f'{where}: "{name}" climbs out of its folder; spell it "folder/File.h"')
                    elif "/" not in name:
                        if os.path.exists(os.path.join(os.path.dirname(src), name)):
                            errors.append(f'{where}: "{name}" must be spelled "{lib.folder}/{name}"')
                    elif name in owner:
                        if owner[name] not in vis:
                            errors.append(f'{where}: includes "{name}" of {owner[name]}, which {lib.name} does not link')
                    else:
                        errors.append(f'{where}: "{name}" is in no library\'s source list')
                elif qt_root:
                    q = re.match(r"Qt(\w+)(/|$)", name)
                    if q and os.path.isdir(os.path.join(qt_root, "Qt" + q.group(1))):
                        mod = q.group(1)
                    else:
                        mod = next((d[2:] for d in os.listdir(qt_root)
                                    if d.startswith("Qt") and os.path.isfile(os.path.join(qt_root, d, name))), None)
                    if mod is None:
                        continue
                    used_modules.add(mod)
                    if mod not in mods:
                        errors.append(f"{where}: <{name}> is Qt {mod}, which {lib.name} does not link")
        for d in lib.links:
            if d.startswith("Qt6::") and d[5:] not in ("Core", "Widgets") and d[5:] not in used_modules:
                errors.append(f"{lib.name} links {d} but none of its sources includes a header of it")
    return errors


def compile_commands(build, libs):
    """One compile command per library, without output, input and depfiles."""
    with open(os.path.join(build, "compile_commands.json")) as fh:
        entries = json.load(fh)
    by_file = {}
    for e in entries:
        marker = "/CMakeFiles/"
        args = e.get("arguments") or shlex.split(e["command"])
        out = args[args.index("-o") + 1] if "-o" in args else ""
        # src/nav/CMakeFiles/vl_nav.dir/OsdRecord.cpp.o -> vl_nav
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", out)
        if m and m.group(1) in libs and marker in "/" + out:
            by_file.setdefault(m.group(1), (e["directory"], args))
    cmds = {}
    for name, (directory, args) in by_file.items():
        keep, skip = [], False
        for i, a in enumerate(args):
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-MD", "-MMD") or a.endswith((".cpp", ".cc")):
                continue
            keep.append(a)
        cmds[name] = (directory, keep)
    return cmds


def probe(directory, cmd, header, angle):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as fh:
        fh.write(f"#include <{header}>\n" if angle else f'#include "{header}"\n')
        path = fh.name
    try:
        r = subprocess.run(cmd + ["-E", "-o", os.devnull, path], cwd=directory,
                           capture_output=True, text=True)
    finally:
        os.unlink(path)
    return r.returncode, r.stderr


def probe_check(libs, cmds):
    jobs = []  # (library, header, angle, must_compile)
    for lib in libs.values():
        if lib.name not in cmds or not lib.headers:
            continue
        vis = visible(libs, lib)
        jobs.append((lib, lib.headers[0], False, True))
        for other in libs.values():
            if other.name not in vis and other.headers:
                jobs.append((lib, other.headers[0], False, False))
        mods = qt_modules(vis)
        if lib.kind == "core":
            jobs.append((lib, "QWidget", True, False))
        for mod, header in PROBE_QT.items():
            if mod not in mods:
                jobs.append((lib, header, True, False))

    def run(job):
        lib, header, angle, must = job
        directory, cmd = cmds[lib.name]
        rc, err = probe(directory, cmd, header, angle)
        shown = f"<{header}>" if angle else f'"{header}"'
        if must and rc != 0:
            return f"{lib.name}: its own {shown} does not compile:\n{err}"
        if not must:
            if rc == 0:
                return f"{lib.name}: {shown} compiles, though {lib.name} does not link its library"
            if header.split("/")[-1] not in err or not re.search(r"No such file|not found", err):
                return f"{lib.name}: {shown} failed, but not for want of the header:\n{err}"
        return None

    workers = int(os.environ.get("VL_JOBS", "0") or 0) or os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(workers, 8)) as pool:
        results = list(pool.map(run, jobs))
    return [r for r in results if r], len(jobs)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    libs = load(build)
    cmds = compile_commands(build, libs)
    missing = sorted(set(libs) - set(cmds))
    errors = [f"{name}: no compile command found" for name in missing]
    errors += static_check(libs, qt_include_root(cmds))
    probe_errors, probes = probe_check(libs, cmds)
    errors += probe_errors
    for e in errors:
        print(e)
    if errors:
        print(f"layers: {len(errors)} problem(s)")
        return 1
    print(f"layers: {len(libs)} libraries, includes checked, {probes} probes refused or compiled as they must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
