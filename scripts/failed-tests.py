#!/usr/bin/env python3
"""Prints the last lines of every failed test's output from ctest's JUnit
report, so that the end of a long run shows why it failed."""
import sys
import xml.etree.ElementTree as ET

LINES = 40

def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"no test report: {e}", file=sys.stderr)
        return 1
    for case in root.iter("testcase"):
        if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
            continue
        out = case.findtext("system-out") or ""
        tail = out.rstrip("\n").splitlines()[-LINES:]
        print(f"\n==== {case.get('name')}: the last {len(tail)} lines of its output")
        print("\n".join(tail))
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
