#!/usr/bin/env python3
"""Keeps opening and closing pseudo-terminals, as the other programs on a
busy machine do (terminal windows, ssh sessions, other test runs), so that
every pty number a test gives up is handed out again at once.

    python3 tests/stress/pty_churn.py [--workers 4] [--hold-ms 0..40] [--seconds S]

Runs until killed (or for S seconds) and says on exit how many ptys it
opened and how many of them came under a number it had seen before.
Run the suite beside it:

    python3 tests/stress/pty_churn.py & bash scripts/test.sh; kill %1
"""
import argparse
import os
import random
import signal
import sys
import threading
import time

opened = 0
reused = 0
seen = set()
lock = threading.Lock()
stop = threading.Event()


def churn(hold_max_ms, keep_max):
    global opened, reused
    held = []
    while not stop.is_set():
        try:
            master, slave = os.openpty()
        except OSError:
            time.sleep(0.01)
            continue
        name = os.ttyname(slave)
        with lock:
            opened += 1
            if name in seen:
                reused += 1
            seen.add(name)
        held.append((master, slave))
        # Hold a few at a time, for a few milliseconds each, so numbers are
        # taken and given back in every order.
        while len(held) > random.randint(0, keep_max):
            m, s = held.pop(random.randrange(len(held)))
            os.close(m)
            os.close(s)
        time.sleep(random.uniform(0, hold_max_ms) / 1000.0)
    for m, s in held:
        os.close(m)
        os.close(s)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--hold-ms", type=float, default=40.0, help="longest pause between two openings")
    ap.add_argument("--keep", type=int, default=3, help="most ptys a worker holds at once")
    ap.add_argument("--seconds", type=float, default=0.0, help="0: until killed")
    args = ap.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    workers = [threading.Thread(target=churn, args=(args.hold_ms, args.keep), daemon=True) for _ in range(args.workers)]
    for w in workers:
        w.start()
    start = time.monotonic()
    while not stop.is_set():
        stop.wait(0.2)
        if args.seconds and time.monotonic() - start >= args.seconds:
            stop.set()
    for w in workers:
        w.join(2)
    elapsed = time.monotonic() - start
    print(f"pty_churn: {opened} ptys opened in {elapsed:.0f} s, {reused} under a number already handed out, "
          f"{len(seen)} numbers in all", file=sys.stderr)


if __name__ == "__main__":
    main()
