#!/usr/bin/env python3
"""Whole-program terminal benchmarks, one run, ratios printed.

  flood       10 MB VT100 stream through a pty into vl-tool --port, ended by a
              cursor-position query whose answer stops the clock, against the
              same bytes into libvterm alone (terminal_stream vterm): ratio
              libvterm time / program time, the best of --rounds (3) of each
              (goal >= 0.5).
  line_rate   CPU of vl-tool while a pty delivers 6 bytes every millisecond
              (57600 baud through a USB adapter) for 20 s, per core (goal <= 0.05).
  debug       CPU of vl-tool against the board simulator while the debug
              window streams at 100 ms, for 20 s, per core (goal <= 0.01).

Needs a display (run under xvfb-run -a) and a built tree:
  xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/terminal/run_program.py [--build build]
"""
import argparse
import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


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


def drain(master):
    while select.select([master], [], [], 0)[0]:
        try:
            os.read(master, 65536)
        except OSError:
            return


def flood(build, home, stream_file):
    alone = float(subprocess.check_output([os.path.join(build, "bench/terminal/terminal_stream"), "vterm",
                                           stream_file]).decode())
    with open(stream_file, "rb") as f:
        data = f.read()
    master, slave, path = open_pty()
    prog = start_program(build, path, home)
    try:
        if not wait_for_program_on_line(master):
            raise RuntimeError("vl-tool did not open the port")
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
    return alone, program


def line_rate(build, home, stream_file, seconds):
    with open(stream_file, "rb") as f:
        data = f.read()
    master, slave, path = open_pty()
    prog = start_program(build, path, home)
    try:
        if not wait_for_program_on_line(master):
            raise RuntimeError("vl-tool did not open the port")
        time.sleep(1.0)
        drain(master)
        before = cpu_seconds(prog.pid)
        start = time.monotonic()
        sent = 0
        tick = 0
        while True:
            now = time.monotonic()
            if now - start >= seconds:
                break
            due = int((now - start) * 1000)
            while tick <= due:
                os.write(master, data[sent % len(data):sent % len(data) + 6])
                sent += 6
                tick += 1
            drain(master)
            time.sleep(max(0.0, start + (tick / 1000.0) - time.monotonic()))
        used = cpu_seconds(prog.pid) - before
        elapsed = time.monotonic() - start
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
        before = cpu_seconds(prog.pid)
        start = time.monotonic()
        time.sleep(seconds)
        used = cpu_seconds(prog.pid) - before
        elapsed = time.monotonic() - start
    finally:
        prog.terminate()
        prog.wait(10)
        sim.stdin.close()
        sim.wait(10)
    return used / elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    ap.add_argument("--bytes", type=int, default=10 * 1000 * 1000)
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--only", choices=["flood", "line_rate", "debug"])
    ap.add_argument("--rounds", type=int, default=3, help="flood rounds; the best of each side counts")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as tmp:
        stream_file = os.path.join(tmp, "stream.vt")
        subprocess.check_call([os.path.join(build, "bench/terminal/terminal_stream"), "write", stream_file,
                               str(args.bytes)])
        if args.only in (None, "flood"):
            # The shared machine is noisy: the best of a few rounds of each.
            rounds = [flood(build, os.path.join(tmp, f"h1{i}"), stream_file) for i in range(args.rounds)]
            alone = min(r[0] for r in rounds)
            program = min(r[1] for r in rounds)
            each = ", ".join(f"{r[0] / r[1]:.2f}" for r in rounds)
            print(f"flood: {args.bytes / 1e6:.0f} MB, libvterm alone {alone:.3f} s, vl-tool {program:.3f} s "
                  f"(best of {args.rounds}), x_libvterm = {alone / program:.3f} (goal >= 0.5; rounds: {each})")
        if args.only in (None, "line_rate"):
            share, sent = line_rate(build, os.path.join(tmp, "h2"), stream_file, args.seconds)
            print(f"line rate: 6 bytes/ms for {args.seconds:.0f} s ({sent} bytes), "
                  f"vl-tool CPU / core = {share:.4f} (goal <= 0.05)")
        if args.only in (None, "debug"):
            share = debug_stream(build, os.path.join(tmp, "h3"), args.seconds)
            print(f"debug window streaming at 100 ms for {args.seconds:.0f} s, "
                  f"vl-tool CPU / core = {share:.4f} (goal <= 0.01)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
