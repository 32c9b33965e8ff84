#!/usr/bin/env python3
"""Keeps opening and closing pseudo-terminals, as the other programs on a
busy machine do (terminal windows, ssh sessions, other test runs), so that
every pty number a test gives up is handed out again at once.

    python3 tests/stress/pty_churn.py [--workers 4] [--seconds S]

Most ptys are held a few milliseconds, some a few seconds: long enough for
a program that wrongly reopens a lost name to find one of them. Nothing here
writes to the ptys; whatever arrives on one was sent by a program that had
no business opening it, and is counted.

Runs until killed (or for S seconds) and says on exit how many ptys it
opened, how many came under a number already handed out, and how many got
bytes from someone else (with the first bytes seen). Run the suite beside
it:

    python3 tests/stress/pty_churn.py & bash scripts/test.sh; kill %1
"""
import argparse
import fcntl
import os
import random
import signal
import sys
import threading
import time

opened = 0
reused = 0
seen = set()
intruded = []
lock = threading.Lock()
stop = threading.Event()


def take(master):
    """Everything waiting on the master: what someone wrote to the pty."""
    got = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def release(entry):
    master, slave, name, _ = entry
    got = take(master)
    if got:
        with lock:
            intruded.append((name, got[:40]))
    os.close(master)
    os.close(slave)


def churn(keep_max, long_share):
    global opened, reused
    held = []
    while not stop.is_set():
        now = time.monotonic()
        for entry in [e for e in held if e[3] <= now]:
            held.remove(entry)
            release(entry)
        if len(held) < keep_max:
            try:
                master, slave = os.openpty()
            except OSError:
                time.sleep(0.01)
                continue
            fcntl.fcntl(master, fcntl.F_SETFL, fcntl.fcntl(master, fcntl.F_GETFL) | os.O_NONBLOCK)
            name = os.ttyname(slave)
            with lock:
                opened += 1
                if name in seen:
                    reused += 1
                seen.add(name)
            hold = random.uniform(0.5, 3.0) if random.random() < long_share else random.uniform(0, 0.04)
            held.append((master, slave, name, now + hold))
        time.sleep(random.uniform(0, 0.01))
    for entry in held:
        release(entry)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--keep", type=int, default=4, help="most ptys a worker holds at once")
    ap.add_argument("--long-share", type=float, default=0.2, help="share of ptys held 0.5 to 3 s")
    ap.add_argument("--seconds", type=float, default=0.0, help="0: until killed")
    args = ap.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    workers = [threading.Thread(target=churn, args=(args.keep, args.long_share), daemon=True)
               for _ in range(args.workers)]
    for w in workers:
        w.start()
    start = time.monotonic()
    while not stop.is_set():
        stop.wait(0.2)
        if args.seconds and time.monotonic() - start >= args.seconds:
            stop.set()
    for w in workers:
        w.join(5)
    elapsed = time.monotonic() - start
    print(f"pty_churn: {opened} ptys opened in {elapsed:.0f} s, {reused} under a number already handed out, "
          f"{len(seen)} numbers in all; {len(intruded)} got bytes from another program", file=sys.stderr)
    for name, got in intruded[:10]:
        print(f"pty_churn:   {name}: {got!r}", file=sys.stderr)
    sys.exit(1 if intruded else 0)


if __name__ == "__main__":
    main()
