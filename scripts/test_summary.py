#!/usr/bin/env python3
"""Sums what ctest ran, from its JUnit reports (ctest --output-junit).

Usage: scripts/test_summary.py LABEL=REPORT.xml ...

Counts GoogleTest cases where a test program says how many it ran (most
ctest tests are one case each; a few run a whole program of cases), and
ctest tests otherwise (the chip-image checks, the scripts). Names every
skipped case with the reason it gave, and every failed one, on standard
error; the last line, on standard output, is "N passed, N failed, N skipped".
Exits 1 when anything failed or a report is missing.
"""
import re
import sys
import xml.etree.ElementTree as ET

COUNT = re.compile(r"^\[  (PASSED|SKIPPED|FAILED)  ?\] (\d+) tests?[.,]", re.M)
RUN = re.compile(r"^\[ RUN      \] (\S+)$")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
FAILED = re.compile(r"^\[  FAILED  \] (\S+)(, where .*)? \(\d+ ms\)$")


def gtest_cases(output):
    """(passed, skipped, failed) as the program's summary gives them, and
    each skipped case with its reason and each failed case; None when the
    output is not a GoogleTest program's."""
    counts = {kind: int(n) for kind, n in COUNT.findall(output)}
    if "PASSED" not in counts:
        return None
    skips, failures, case, reason = [], [], None, None
    for line in output.splitlines():
        if m := RUN.match(line):
            case, reason = m.group(1), None
        elif case and line.endswith(": Skipped"):
            reason = []
        elif m := SKIPPED.match(line):
            skips.append((m.group(1), " ".join(reason or []) or "no reason given"))
            case, reason = None, None
        elif m := FAILED.match(line):
            failures.append(m.group(1))
            case, reason = None, None
        elif reason is not None and line.strip():
            reason.append(line.strip())
    return counts.get("PASSED", 0), counts.get("SKIPPED", 0), counts.get("FAILED", 0), skips, failures


def last_line(text):
    lines = [l.strip() for l in (text or "").splitlines() if l.strip()]
    return lines[-1] if lines else "no reason given"


def main(args):
    passed = failed = skipped = 0
    skip_lines, fail_lines, ok = [], [], True
    for arg in args:
        label, _, path = arg.partition("=")
        try:
            suite = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"test: no results from {label}: {e}", file=sys.stderr)
            ok = False
            continue
        for case in suite.iter("testcase"):
            name, status = case.get("name"), case.get("status")
            output = case.findtext("system-out") or ""
            cases = gtest_cases(output)
            if cases is None:
                # ctest says "notrun" for a test that skipped itself (a skip
                # code or message) and for one it could not start at all,
                # which is a failure.
                skip = case.find("skipped")
                why = skip.get("message", "") if skip is not None else ""
                if status == "run":
                    passed += 1
                elif status == "disabled" or why.startswith("SKIP_"):
                    skipped += 1
                    skip_lines.append(f"{label}: {name}: {last_line(output)}")
                else:
                    failed += 1
                    fail_lines.append(f"{label}: {name}" + (f" ({why})" if why else ""))
                continue
            p, s, f, skips, failures = cases
            passed += p
            skipped += s
            skip_lines += [f"{label}: {c}: {why}" for c, why in skips]
            fail_lines += [f"{label}: {c}" for c in failures]
            failed += f
            # A program whose cases passed but which failed all the same
            # (a sanitizer's report at exit, a time-out) is one failure more.
            if status == "fail" and f == 0:
                failed += 1
                fail_lines.append(f"{label}: {name} (the program failed after its cases)")
    for line in skip_lines:
        print(f"test: skipped {line}", file=sys.stderr)
    for line in fail_lines:
        print(f"test: failed {line}", file=sys.stderr)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if ok and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
