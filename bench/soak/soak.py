#!/usr/bin/env python3
"""A soak of vl-tool against the board simulator, with faults.

Part one is one long headless recording (vl-tool --port PTY --record-csv)
through a relay that sits between vl-tool and vl-sim on a pseudo-terminal of
its own and injects faults into what the boards send, in phases that repeat
for --minutes: clean, corrupt frames, bad check characters, silence, noise
(bytes without a frame end), and at the end an unplug (the relay hangs up).
It measures vl-tool's memory (RSS) after the warm-up and at the end, and
the longest main-thread stall as the longest gap between two frames vl-tool
wrote (it polls every few hundred milliseconds whatever the board says).

Part two runs vl-tool once per fault that vl-sim injects itself: a corrupt
stream, bad check characters, silence, unplug, unplug and replug (when
vl-sim has --replug-after), a CRC error during a flash and a late acknowledge during a flash.

Every run has a time limit; a crash (death by a signal), a hang (the limit
passed), a fault without its message, RSS growth beyond the allowance or a
stall beyond the limit fails the soak (exit status 1).

    python3 bench/soak/soak.py --minutes 5
    python3 bench/soak/soak.py --minutes 1.2       # the short version CI runs
"""
import argparse
import os
import random
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

START, STOP = ord("#"), ord("\r")
SETTLE_S = 1.5


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Sim:
    """vl-sim on its own pty; stdin a pipe so it ends with us."""

    def __init__(self, build, args, log=False):
        cmd = [os.path.join(build, "sim", "vl-sim")] + args + (["--log"] if log else [])
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE if log else subprocess.DEVNULL)
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            raise RuntimeError(f"vl-sim did not start: {self.path!r}")

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def raw_fd(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B57600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


class Relay:
    """Its own pty for vl-tool; forwards to and from vl-sim's pty and
    changes what the boards send according to the current fault."""

    def __init__(self, sim_path, rng):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.sim = raw_fd(sim_path)
        self.rng = rng
        self.fault = "clean"
        self.tool_frames = []  # times of the frames vl-tool wrote
        self.board_frames = 0
        self.bytes_injected = 0
        self._tool_buf = bytearray()
        self._board_buf = bytearray()
        self.open = True

    def hang_up(self):
        if self.open:
            os.close(self.master)
            os.close(self.slave)
            self.open = False

    def _board_frame(self, frame):
        """One frame from '#' through '\\r' as the current fault lets it through."""
        f = bytearray(frame)
        if self.fault == "corrupt" and len(f) > 6 and self.rng.random() < 0.4:
            i = self.rng.randrange(3, len(f) - 3)
            f[i] = 61 + (f[i] - 61 + 1 + self.rng.randrange(62)) % 64
        elif self.fault == "bad-check" and len(f) >= 4:
            f[-2] = 61 + (f[-2] - 61 + 1) % 64
        return bytes(f)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while self.open:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.master, self.sim], [], [], min(left, 0.05))
            now = time.monotonic()
            if self.master in r:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    data = b""
                for b in data:
                    if b == START:
                        self._tool_buf = bytearray()
                    self._tool_buf.append(b)
                    if b == STOP:
                        self.tool_frames.append(now)
                if data:
                    os.write(self.sim, data)
            if self.sim in r:
                try:
                    data = os.read(self.sim, 4096)
                except OSError:
                    data = b""
                out = bytearray()
                for b in data:
                    self._board_buf.append(b)
                    if b == STOP:
                        self.board_frames += 1
                        out += self._board_frame(self._board_buf)
                        self._board_buf = bytearray()
                if self.fault == "silence":
                    out = bytearray()
                if out:
                    self._write_tool(out)
            if self.fault == "noise":
                # Bytes from a loose cable: no frame end for a long while,
                # then and again a start character.
                junk = bytes(self.rng.choice(b"#=>?@ABCDabcd\x00\xff") for _ in range(256))
                self._write_tool(junk)
                self.bytes_injected += len(junk)

    def _write_tool(self, data):
        try:
            os.write(self.master, data)
        except BlockingIOError:
            pass  # vl-tool is not reading: what a full line does too


def longest_gap_ms(times, t0, t1):
    ts = [t for t in times if t0 <= t <= t1]
    if len(ts) < 2:
        return None, len(ts)
    return max(b - a for a, b in zip(ts, ts[1:])) * 1000.0, len(ts)


def csv_rows(pid, folder):
    """Lines vl-tool has written so far into the recording: the file
    QSaveFile holds open (unnamed until the commit), read through /proc."""
    n = 0
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except OSError:
        return 0
    for fd in names:
        try:
            target = os.readlink(os.path.join(fds, fd))
            if target.startswith(folder) and "soak.csv" in target or (target.startswith(folder + "/#")):
                with open(os.path.join(fds, fd), "rb") as f:
                    n = max(n, f.read().count(b"\n"))
        except OSError:
            pass
    return n


def part_one(build, minutes, rng, report, limits):
    folder = tempfile.mkdtemp(prefix="vl-soak-")
    sim = Sim(build, ["--seed", "7"])
    relay = Relay(sim.path, rng)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder)
    tool = subprocess.Popen([os.path.join(build, "src", "app", "vl-tool"), "--port", relay.path,
                             "--record-csv", os.path.join(folder, "soak.csv")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    os.set_blocking(tool.stderr.fileno(), False)
    stderr = bytearray()

    def drain():
        try:
            chunk = tool.stderr.read()
            if chunk:
                stderr.extend(chunk)
        except (BlockingIOError, TypeError):
            pass

    phases = [("clean", 8), ("corrupt", 8), ("clean", 4), ("bad-check", 6), ("clean", 4), ("silence", 6),
              ("clean", 4), ("noise", 6), ("clean", 4)]
    relay.pump(6)  # warm-up: names fetched, stream running
    rss_start = rss_kib(tool.pid)
    started = time.monotonic()
    report.append(f"recording run: vl-tool pid {tool.pid} on {relay.path} (relay) -> vl-sim {sim.path}")
    report.append(f"  RSS after warm-up: {rss_start} KiB")
    worst_stall = 0.0
    seen = {}
    cycle = 0
    while time.monotonic() - started < minutes * 60 or cycle == 0:
        cycle += 1
        for fault, secs in phases:
            relay.fault = fault
            t0 = time.monotonic()
            # The recording reaches its file once a second: rows are counted
            # from when the last phase's have landed.
            relay.pump(SETTLE_S)
            rows0 = csv_rows(tool.pid, folder)
            relay.pump(secs - SETTLE_S)
            t1 = time.monotonic()
            drain()
            rows = csv_rows(tool.pid, folder) - rows0
            gap, frames = longest_gap_ms(relay.tool_frames, t0, t1)
            worst_stall = max(worst_stall, gap or 0.0)
            if tool.poll() is not None:
                report.append(f"  FAIL: vl-tool ended during {fault} with status {tool.returncode}")
                relay.hang_up()
                sim.stop()
                return False
            seen.setdefault(fault, []).append((rows, frames, gap))
    rss_end = rss_kib(tool.pid)
    # Unplug: the relay hangs up the line under the running recording.
    relay.hang_up()
    try:
        rc = tool.wait(10)
    except subprocess.TimeoutExpired:
        tool.kill()
        rc = "hang (killed after 10 s)"
    drain()
    sim.stop()
    ok = True
    report.append(f"  RSS at the end: {rss_end} KiB ({(rss_end - rss_start) / max(rss_start, 1) * 100:+.1f} %), "
                  f"{cycle} cycles of the fault phases in {time.monotonic() - started:.0f} s")
    report.append(f"  longest main-thread stall (gap between two frames vl-tool wrote): {worst_stall:.0f} ms")
    what = {
        "clean": "records on (again after each fault)",
        "corrupt": "frames with a changed character are dropped by the check; good ones recorded",
        "bad-check": "every frame dropped; nothing recorded; polling goes on",
        "silence": "nothing recorded; polling goes on",
        "noise": "junk between the frames dropped; frames between the junk recorded; polling goes on",
    }
    for fault, runs in seen.items():
        rows = sum(r for r, _, _ in runs)
        frames = sum(f for _, f, _ in runs)
        gaps = [g for _, _, g in runs if g is not None]
        report.append(f"  fault {fault:9s} x{len(runs)}: {rows} CSV rows written, {frames} frames polled, "
                      f"longest gap {max(gaps) if gaps else 0:.0f} ms -- {what[fault]}")
    for fault in ("bad-check", "silence"):
        if any(r > 0 for r, _, _ in seen.get(fault, [])):
            report.append(f"  FAIL: rows recorded during {fault}")
            ok = False
    # Every clean phase follows a fault: the recording must take up again.
    if any(r == 0 for r, _, _ in seen["clean"]):
        report.append("  FAIL: a clean phase after a fault recorded nothing")
        ok = False
    if any(f == 0 for runs in seen.values() for _, f, _ in runs):
        report.append("  FAIL: vl-tool stopped polling in a phase")
        ok = False
    last = stderr.decode(errors="replace").strip().splitlines()[-2:]
    report.append(f"  fault unplug (relay hangs up): exit status {rc}; stderr: {' | '.join(last)}")
    if rc != 1 or not any("port was closed" in l for l in last):
        report.append("  FAIL: the unplug was not reported as a closed port with status 1")
        ok = False
    if rss_start > 0 and rss_end > rss_start * (1 + limits.rss_percent / 100.0) + 2048:
        report.append(f"  FAIL: RSS grew beyond {limits.rss_percent} % (+2 MiB)")
        ok = False
    if worst_stall > limits.stall_ms:
        report.append(f"  FAIL: a stall beyond {limits.stall_ms} ms")
        ok = False
    return ok


def run_tool(build, args, limit_s, folder):
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder)
    t0 = time.monotonic()
    try:
        p = subprocess.run([os.path.join(build, "src", "app", "vl-tool")] + args, capture_output=True,
                           timeout=limit_s, env=env)
        rc = p.returncode
        out = p.stdout.decode(errors="replace")
        err = p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        rc = "hang"
        out = (e.stdout or b"").decode(errors="replace")
        err = (e.stderr or b"").decode(errors="replace")
    return rc, out.strip().splitlines(), err.strip().splitlines(), time.monotonic() - t0


def write_hex(path, size):
    with open(path, "w") as f:
        for a in range(0, size, 16):
            data = bytes((a + i * 7) & 0xFF for i in range(16))
            rec = bytes([16, a >> 8 & 0xFF, a & 0xFF, 0]) + data
            f.write(":" + rec.hex().upper() + "%02X\n" % ((-sum(rec)) & 0xFF))
        f.write(":00000001FF\n")


def sim_has(build, option):
    out = subprocess.run([os.path.join(build, "sim", "vl-sim"), "--help"], capture_output=True).stdout
    return option.encode() in out


def part_two(build, report):
    folder = tempfile.mkdtemp(prefix="vl-soak-")
    hexfile = os.path.join(folder, "fc_MEGA644.hex")
    write_hex(hexfile, 8192)
    csv = os.path.join(folder, "r.csv")
    fc = ["--topology", "fc"]
    cases = [
        # name, vl-sim args, vl-tool args, limit s, expected status, text expected on stderr
        ("corrupt frames (vl-sim --corrupt 0.3)", ["--corrupt", "0.3"], ["--record-csv", csv, "--seconds", "6"],
         30, 0, "samples written"),  # the result line, on stdout
        ("bad check characters (vl-sim --bad-check)", ["--bad-check"], ["--record-csv", csv, "--seconds", "4"],
         30, 1, "no debug data"),
        ("silence (vl-sim --silent)", ["--silent"], ["--record-csv", csv, "--seconds", "4"], 30, 1,
         "no debug data"),
        ("unplug (vl-sim --unplug-after 3000)", ["--unplug-after", "3000"], ["--record-csv", csv], 30, 1,
         "port was closed"),
        ("CRC error during a flash (vl-sim --crc-error-block 3)", fc + ["--crc-error-block", "3"],
         ["--flash", hexfile], 120, 1, "CRC-ERROR"),
        # The flight controller's bootloader is given 1 s for each acknowledge.
        ("late acknowledge within the wait (vl-sim --ack-delay 300)", fc + ["--ack-delay", "300"],
         ["--flash", hexfile], 120, 0, ""),
        ("late acknowledge during a flash (vl-sim --ack-delay 1500)", fc + ["--ack-delay", "1500"],
         ["--flash", hexfile], 120, 1, "ERROR"),
        ("clean flash (control)", fc, ["--flash", hexfile], 120, 0, ""),
    ]
    link = os.path.join(folder, "board")
    if sim_has(build, "--replug-after"):
        # The device comes back under a new path; the link follows it, as a
        # udev name does.
        cases.insert(4, ("unplug and replug (vl-sim --replug-after 3000 --replug-gap 1000 --link)",
                         ["--replug-after", "3000", "--replug-gap", "1000", "--link", link],
                         ["--record-csv", csv, "--seconds", "9"], 40, None, ""))
    else:
        report.append("  (replug: vl-sim has no --replug-after yet; unplug is tried alone)")
    ok = True
    for name, sim_args, tool_args, limit, want_rc, want_text in cases:
        sim = Sim(build, sim_args)
        port = link if "--link" in sim_args else sim.path
        rc, out, lines, took = run_tool(build, ["--port", port] + tool_args, limit, folder)
        sim.stop()
        shown = " | ".join(l for l in lines[-3:])
        report.append(f"  fault {name}: exit status {rc} after {took:.1f} s; stderr: {shown}")
        if out:
            report.append("    stdout: " + " | ".join(l.strip() for l in out[-4:]))
        if rc == "hang" or (isinstance(rc, int) and rc < 0):
            report.append("    FAIL: " + ("hang" if rc == "hang" else f"killed by signal {-rc}"))
            ok = False
        elif want_rc is not None and rc != want_rc:
            report.append(f"    FAIL: expected exit status {want_rc}")
            ok = False
        elif want_rc is None and rc != 0 and not lines:
            report.append("    FAIL: failed without a message")
            ok = False
        # Results go to stdout, diagnostics and the final failure to stderr.
        if want_text and not any(want_text in l for l in list(lines) + list(out)):
            report.append(f"    FAIL: no \"{want_text}\" in the output")
            ok = False
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, default=5.0, help="length of the recording run's fault cycles")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
    ap.add_argument("--rss-percent", type=float, default=5.0)
    ap.add_argument("--stall-ms", type=float, default=1500.0)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    report = []
    t0 = time.monotonic()
    ok1 = part_one(build, args.minutes, random.Random(args.seed), report, args)
    report.append("single-fault runs:")
    ok2 = part_two(build, report)
    report.append(f"soak {'passed' if ok1 and ok2 else 'FAILED'} in {time.monotonic() - t0:.0f} s")
    print("\n".join(report))
    return 0 if ok1 and ok2 else 1


if __name__ == "__main__":
    sys.exit(main())
