#!/usr/bin/env python3
"""Whole-program terminal benchmarks, one run, ratios printed.

Every figure is taken in paired rounds: within one round the program and
its reference run back to back on the same machine state, the round's ratio
is taken there, and the median of the rounds' ratios is reported with their
spread (min..max) and the machine's load average. A wide spread says the
machine was busy; the median is the figure to quote.

  flood       10 MB VT100 stream through a pty into vl-tool --port, ended by a
              cursor-position query whose answer stops the clock, against the
              same bytes into libvterm alone (terminal_stream vterm): ratio
              libvterm time / program time (goal >= 0.8); the same for xterm
              (the stream cat into its own pty, the query answered to a
              shell) as a second reference.
  line_rate   CPU of vl-tool while a pty delivers 6 bytes every millisecond
              (57600 baud through a USB adapter), per core, paired with xterm
              fed the same way (goal <= 0.03 of a core).
  debug       CPU of vl-tool against the board simulator while the debug
              window streams at 100 ms, per core (goal <= 0.005).
  startup     time from starting each program until it is up for its user,
              paired per round (goal: ratio <= 1.0). Up means: its windows
              are mapped on the X server and the program is ready. vl-tool
              is ready when its main window and its debug window (the first
              screen, modal over the main window) are mapped, the port is
              open and the first poll frame has reached the port; xterm when
              its window is mapped and its shell runs (it writes to a FIFO).
              The maps are seen by xev on the root window (MapNotify of
              top-level windows), so both programs are timed by the same
              watcher. The old figures are printed beside it: vl-tool until
              its first poll byte alone over xterm until its shell reports.
              Run the whole script under a session bus (dbus-run-session):
              without one Qt starts a bus of its own, which no desktop user's
              start pays.

Profiling the start (VL_BENCH_PREFIX="perf record -g -o /tmp/vl.perf") needs
perf, which only this bench uses: apt-get install linux-perf. xev and xprop
(x11-utils) watch the windows.

Needs a display (run under xvfb-run -a) and a built tree:
  xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/terminal/run_program.py [--build build]
"""
import argparse
import os
import shutil
import statistics
import re
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def cpu_seconds_exact(pid):
    """CPU time of all the process's threads in nanoseconds' steps (the
    clock ticks of cpu_seconds are 10 ms: too coarse for an idle program)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def open_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave, os.ttyname(slave)


def start_program(build, port, home):
    env = dict(os.environ)
    for d in ("config", "cache", "runtime"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
    # VL_BENCH_PREFIX="perf record -g -o /tmp/vl.perf" profiles the program.
    prefix = os.environ.get("VL_BENCH_PREFIX", "").split()
    return subprocess.Popen(prefix + [os.path.join(build, "src/app/vl-tool"), "--port", port], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_program_on_line(master, limit=20.0):
    """The program opened the port when its debug window's first poll arrives."""
    end = time.monotonic() + limit
    got = b""
    while time.monotonic() < end:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            got += os.read(master, 65536)
            if b"#" in got:
                return True
    return False


def velkaro_windows():
    """The program's visible windows as (id, width)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Velkaro"], capture_output=True,
                         text=True).stdout.split()
    found = []
    for wid in out:
        geo = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        m = re.search(r"Geometry: (\d+)x", geo)
        if m:
            found.append((wid, int(m.group(1))))
    return found


def terminal_to_front(master, limit=20.0):
    """Alt+T in the debug window (the wide one): it closes and the main window
    shows the terminal, which then paints what comes."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        wide = [w for w, width in velkaro_windows() if width > 1000]
        if wide:
            subprocess.run(["xdotool", "windowfocus", "--sync", wide[0]], capture_output=True)
            subprocess.run(["xdotool", "key", "--window", wide[0], "alt+t"], capture_output=True)
            break
        drain(master)
        time.sleep(0.2)
    while time.monotonic() < end:
        shown = velkaro_windows()
        if shown and all(width <= 1000 for _, width in shown):
            drain(master)
            return
        drain(master)
        time.sleep(0.2)
    raise RuntimeError("the main window with the terminal did not come to the front")


def drain(master):
    while select.select([master], [], [], 0)[0]:
        try:
            os.read(master, 65536)
        except OSError:
            return


def flood(build, home, stream_file, front=False):
    with open(stream_file, "rb") as f:
        data = f.read()
    master, slave, path = open_pty()
    prog = start_program(build, path, home)
    try:
        if not wait_for_program_on_line(master):
            raise RuntimeError("vl-tool did not open the port")
        time.sleep(1.0)
        drain(master)
        if front:
            terminal_to_front(master)
            time.sleep(1.0)
            drain(master)
        answer = re.compile(rb"\x1b\[\d+;\d+R")
        seen = b""
        sent = 0
        start = time.monotonic()
        os.set_blocking(master, False)
        while True:
            want_write = sent < len(data)
            r, w, _ = select.select([master], [master] if want_write else [], [], 60)
            if not r and not w:
                raise RuntimeError("no answer to the cursor-position query")
            if w:
                try:
                    sent += os.write(master, data[sent:sent + 4096])
                except BlockingIOError:
                    pass
            if r:
                seen = (seen + os.read(master, 65536))[-256:]
                if answer.search(seen):
                    break
        program = time.monotonic() - start
    finally:
        prog.terminate()
        prog.wait(10)
        os.close(master)
        os.close(slave)
    return program


def paced_feed(pid, fd, data, seconds, after_write=None):
    """6 bytes every millisecond into fd for seconds; the CPU process pid used meanwhile."""
    before = cpu_seconds(pid)
    start = time.monotonic()
    sent = 0
    tick = 0
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        due = int((now - start) * 1000)
        while tick <= due:
            os.write(fd, data[sent % len(data):sent % len(data) + 6])
            sent += 6
            tick += 1
        if after_write:
            after_write()
        time.sleep(max(0.0, start + (tick / 1000.0) - time.monotonic()))
    return cpu_seconds(pid) - before, time.monotonic() - start, sent


def line_rate(build, home, stream_file, seconds, front=False):
    with open(stream_file, "rb") as f:
        data = f.read()
    master, slave, path = open_pty()
    prog = start_program(build, path, home)
    try:
        if not wait_for_program_on_line(master):
            raise RuntimeError("vl-tool did not open the port")
        time.sleep(1.0)
        drain(master)
        if front:
            terminal_to_front(master)
            time.sleep(1.0)
            drain(master)
        used, elapsed, sent = paced_feed(prog.pid, master, data, seconds, lambda: drain(master))
    finally:
        prog.terminate()
        prog.wait(10)
        os.close(master)
        os.close(slave)
    return used / elapsed, sent


def debug_stream(build, home, seconds):
    sim = subprocess.Popen([os.path.join(build, "sim/vl-sim")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    path = sim.stdout.readline().decode().strip()
    prog = start_program(build, path, home)
    try:
        # The link comes up and the debug values stream.
        time.sleep(4.0)
        before = cpu_seconds_exact(prog.pid)
        start = time.monotonic()
        time.sleep(seconds)
        used = cpu_seconds_exact(prog.pid) - before
        elapsed = time.monotonic() - start
    finally:
        prog.terminate()
        prog.wait(10)
        sim.stdin.close()
        sim.wait(10)
    return used / elapsed


# xterm as the reference terminal. Its shell reports through a FIFO: "start"
# before the stream, "done" once the cursor-position answer came back, so
# xterm's own start-up stays outside the flood's clock.
def start_xterm(home, script):
    env = dict(os.environ)
    env.update(HOME=home)
    return subprocess.Popen(["xterm", "-geometry", "96x25", "-e", "bash", "-c", script], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_fifo_line(fifo_fd, limit):
    end = time.monotonic() + limit
    got = b""
    while time.monotonic() < end:
        r, _, _ = select.select([fifo_fd], [], [], 0.1)
        if r:
            chunk = os.read(fifo_fd, 256)
            got += chunk
            if b"\n" in got:
                return got.split(b"\n", 1)[0].decode(), time.monotonic()
    raise RuntimeError("xterm's shell did not report")


def open_fifo(tmp, name):
    path = os.path.join(tmp, name)
    os.mkfifo(path)
    # Opened for reading and writing so that the reader never sees an end of
    # file between the shell's two reports.
    return path, os.open(path, os.O_RDWR | os.O_NONBLOCK)


def flood_xterm(home, stream_file):
    os.makedirs(home, exist_ok=True)
    fifo, fd = open_fifo(home, "report")
    script = (f"stty raw -echo; echo start > {fifo}; cat {stream_file}; printf '\\033[6n'; "
              f"IFS= read -r -s -d R answer; echo done > {fifo}")
    xt = start_xterm(home, script)
    try:
        read_fifo_line(fd, 20)
        start = time.monotonic()
        _, end = read_fifo_line(fd, 120)
        return end - start
    finally:
        xt.terminate()
        xt.wait(10)
        os.close(fd)


def line_rate_xterm(home, stream_file, seconds):
    """xterm's CPU while its shell passes on 6 bytes a millisecond from a FIFO."""
    with open(stream_file, "rb") as f:
        data = f.read()
    os.makedirs(home, exist_ok=True)
    report, rfd = open_fifo(home, "report")
    feed = os.path.join(home, "feed")
    os.mkfifo(feed)
    xt = start_xterm(home, f"echo ready > {report}; exec cat {feed}")
    try:
        read_fifo_line(rfd, 20)
        wfd = os.open(feed, os.O_WRONLY)
        time.sleep(1.0)
        used, elapsed, _ = paced_feed(xt.pid, wfd, data, seconds)
        os.close(wfd)
    finally:
        xt.terminate()
        xt.wait(10)
        os.close(rfd)
    return used / elapsed


class MapWatcher:
    """Top-level windows as the X server maps them, timed as they come: xev
    on the root window's substructure reports every MapNotify of a child of
    the root (a program's top-level window, or its frame under a window
    manager). Pop-ups that bypass the window manager (override) are left out."""

    def __init__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.maps = []  # (monotonic time, window id)
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = False
        for line in self.proc.stdout:
            now = time.monotonic()
            if line.startswith("MapNotify event"):
                pending = True
                continue
            if pending:
                pending = False
                m = re.search(r"window (0x[0-9a-f]+), override NO", line)
                if m:
                    with self.cond:
                        self.maps.append((now, m.group(1)))
                        self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.maps)

    def wait_for(self, since, count, limit):
        """The first count windows mapped after mark since, as (time, id)."""
        end = time.monotonic() + limit
        with self.cond:
            while len(self.maps) - since < count:
                left = end - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"only {len(self.maps) - since} of {count} windows were mapped")
                self.cond.wait(left)
            return self.maps[since:since + count]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def window_name(wid):
    return subprocess.run(["xprop", "-id", wid, "WM_NAME"], capture_output=True, text=True).stdout


def startup_program(build, home, watcher):
    """(until the first poll byte, until up: both windows mapped and the
    first poll on the port), in seconds from the start."""
    master, slave, path = open_pty()
    since = watcher.mark()
    start = time.monotonic()
    prog = start_program(build, path, home)
    try:
        if not wait_for_program_on_line(master, 30):
            raise RuntimeError("vl-tool did not open the port")
        poll = time.monotonic()
        maps = watcher.wait_for(since, 2, 30)
        for _, wid in maps:
            if "Velkaro" not in window_name(wid):
                raise RuntimeError(f"a window other than vl-tool's was mapped: {window_name(wid).strip()}")
        return poll - start, max(poll, maps[-1][0]) - start
    finally:
        prog.terminate()
        prog.wait(10)
        os.close(master)
        os.close(slave)


def startup_xterm(home, watcher):
    """(until its shell reports, until up: its window mapped and its shell
    reported), in seconds from the start."""
    os.makedirs(home, exist_ok=True)
    fifo, fd = open_fifo(home, "report")
    since = watcher.mark()
    start = time.monotonic()
    xt = start_xterm(home, f"echo up > {fifo}; sleep 30")
    try:
        _, end = read_fifo_line(fd, 30)
        mapped = watcher.wait_for(since, 1, 30)[0][0]
        return end - start, max(end, mapped) - start
    finally:
        xt.terminate()
        xt.wait(10)
        os.close(fd)


def summary(ratios):
    """Median of the rounds' ratios, and their spread."""
    return statistics.median(ratios), min(ratios), max(ratios)


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    ap.add_argument("--bytes", type=int, default=10 * 1000 * 1000)
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each CPU round")
    ap.add_argument("--only", choices=["flood", "line_rate", "debug", "startup"])
    ap.add_argument("--rounds", type=int, default=5, help="paired rounds of each figure")
    ap.add_argument("--no-xterm", action="store_true", help="leave xterm out (no reference terminal)")
    ap.add_argument("--terminal-in-front", action="store_true",
                    help="flood and line_rate with the main window's terminal in front (Alt+T in the debug "
                         "window, by xdotool), so the terminal paints; by default the debug window covers it")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    xterm = not args.no_xterm and shutil.which("xterm") is not None
    if not args.no_xterm and not xterm:
        print("xterm is not installed: its columns are left out (apt-get install xterm)", file=sys.stderr)
    n = args.rounds
    with tempfile.TemporaryDirectory() as tmp:
        stream_file = os.path.join(tmp, "stream.vt")
        subprocess.check_call([os.path.join(build, "bench/terminal/terminal_stream"), "write", stream_file,
                               str(args.bytes)])
        if args.only in (None, "flood"):
            ours, theirs = [], []
            for i in range(n):
                alone = float(subprocess.check_output(
                    [os.path.join(build, "bench/terminal/terminal_stream"), "vterm", stream_file]).decode())
                program = flood(build, os.path.join(tmp, f"f{i}"), stream_file, args.terminal_in_front)
                ours.append(alone / program)
                if xterm:
                    theirs.append(alone / flood_xterm(os.path.join(tmp, f"fx{i}"), stream_file))
            med, lo, hi = summary(ours)
            where = ", terminal in front" if args.terminal_in_front else ""
            line = (f"flood{where}: {args.bytes / 1e6:.0f} MB, x_libvterm vl-tool = {med:.3f} "
                    f"(median of {n} paired rounds, {lo:.3f}..{hi:.3f}; goal >= 0.8)")
            if theirs:
                xm, xl, xh = summary(theirs)
                line += f"; xterm {xm:.3f} ({xl:.3f}..{xh:.3f})"
            print(line + "; " + load(), flush=True)
        if args.only in (None, "line_rate"):
            ours, pairs = [], []
            for i in range(n):
                share, _ = line_rate(build, os.path.join(tmp, f"l{i}"), stream_file, args.seconds, args.terminal_in_front)
                ours.append(share)
                if xterm:
                    pairs.append(share / max(line_rate_xterm(os.path.join(tmp, f"lx{i}"), stream_file,
                                                             args.seconds), 1e-6))
            med, lo, hi = summary(ours)
            where = ", terminal in front" if args.terminal_in_front else ""
            line = (f"line rate{where}: 6 bytes/ms, vl-tool CPU / core = {med:.4f} "
                    f"(median of {n} rounds of {args.seconds:.0f} s, {lo:.4f}..{hi:.4f}; goal <= 0.03)")
            if pairs:
                pm, pl, ph = summary(pairs)
                line += f"; vl-tool / xterm = {pm:.2f} ({pl:.2f}..{ph:.2f})"
            print(line + "; " + load(), flush=True)
        if args.only in (None, "debug"):
            shares = [debug_stream(build, os.path.join(tmp, f"d{i}"), args.seconds) for i in range(n)]
            med, lo, hi = summary(shares)
            print(f"debug window streaming at 100 ms, vl-tool CPU / core = {med:.4f} "
                  f"(median of {n} rounds of {args.seconds:.0f} s, {lo:.4f}..{hi:.4f}; goal <= 0.005); "
                  + load(), flush=True)
        if args.only in (None, "startup"):
            if not xterm:
                print("startup: needs xterm as its reference", file=sys.stderr)
            else:
                watcher = MapWatcher()
                try:
                    # One start of each first, so that both come from a warm
                    # page cache (and the watcher is seen to see maps).
                    startup_program(build, os.path.join(tmp, "sw"), watcher)
                    startup_xterm(os.path.join(tmp, "swx"), watcher)
                    ratios, old_ratios, ours, old_ours, theirs = [], [], [], [], []
                    for i in range(n):
                        poll, up = startup_program(build, os.path.join(tmp, f"s{i}"), watcher)
                        shell, xup = startup_xterm(os.path.join(tmp, f"sx{i}"), watcher)
                        ours.append(up)
                        old_ours.append(poll)
                        theirs.append(xup)
                        ratios.append(up / xup)
                        old_ratios.append(poll / shell)
                finally:
                    watcher.stop()
                med, lo, hi = summary(ratios)
                om, ol, oh = summary(old_ratios)
                print(f"startup: vl-tool until up (main and debug windows mapped, first poll on the port) / "
                      f"xterm until up (window mapped, shell runs) = {med:.2f} (median of {n} paired rounds, "
                      f"{lo:.2f}..{hi:.2f}; vl-tool median {statistics.median(ours) * 1000:.0f} ms, xterm "
                      f"{statistics.median(theirs) * 1000:.0f} ms; goal <= 1.0); until the first poll byte / "
                      f"until the shell reports = {om:.2f} ({ol:.2f}..{oh:.2f}; vl-tool median "
                      f"{statistics.median(old_ours) * 1000:.0f} ms); " + load(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
