#!/usr/bin/env python3
"""Worst-case stack depth of a chip image, from GCC's call-graph files.

The arm build compiles with -fcallgraph-info=su, which writes one .ci file per
object with each function's frame size and the calls it makes. This walks the
graph from main and adds, for each interrupt preemption level, an exception
frame and the deepest handler of that level.

usage: stack_depth.py IMAGE [--build build/arm] [--level HANDLER[,HANDLER...]]... [--limit BYTES]
                      [--objects DIR]... [--indirect CALLER=TARGET[,TARGET...]]... [--no-float-format]
  Levels are listed from the lowest priority up: each one can preempt the ones
  before it, so their depths add up.
  --objects adds a folder of the build (a library the image links) to the
  call graph; --indirect names what the calls through pointers made by CALLER
  can reach (nothing, when no TARGET follows the "="). Other indirect calls
  reach the targets listed below.
  --no-float-format leaves the formatter's floating-point path out, after
  checking that no format string in the image asks for it.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

# What an exception entry stacks: 8 core words, and 18 floating-point words
# on top when the interrupted code has used the FPU (its CONTROL.FPCA is set;
# a handler starts with it clear), each with up to 4 bytes of alignment.
FP_FRAME = 108
BASIC_FRAME = 36
LIBRARY_ALLOWANCE = 64  # run-time library leaf functions (memcpy, division helpers...)
INDIRECT_TARGETS = ("to_fputc", "to_string",  # the formatter's character sinks
                    "SD_initialize", "SD_status", "SD_read", "SD_write", "SD_ioctl")  # SDMMC's disk driver table

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "[^"]*?\\n[^"]*?(?:\\n(\d+) bytes \((\w+)[^)]*\))?"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
# A floating-point conversion in a format string: "%f", "%0.2f", "%-7.1e"...
FLOAT_CONVERSION = re.compile(rb'%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?[fFeEgGaA]')
FLOAT_PATH = "format_fixed"  # the formatter's one way into floating point


TEXT = re.compile(rb'[\t\n\r\x20-\x7e]{2,}\x00')  # a C string: printable, ended by its zero


def float_formats(elf):
    """The floating-point conversions in the C strings of what the image loads
    (its allocated sections: code and constants, not the debugging data)."""
    with open(elf, "rb") as f:
        data = f.read()
    if data[:5] != b"\x7fELF\x01":
        sys.exit(f"stack_depth: {elf} is not a 32-bit ELF file")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    found = set()
    for i in range(shnum):
        _, kind, flags, _, offset, size = struct.unpack_from("<IIIIII", data, shoff + i * shentsize)
        if kind == 8 or not flags & 0x2:  # no bits in the file, or not loaded
            continue
        for text in TEXT.finditer(data[offset:offset + size]):
            found.update(m.group(0).decode("ascii") for m in FLOAT_CONVERSION.finditer(text.group(0)))
    return sorted(found)


def fp_functions(elf):
    """The functions of the image that execute a floating-point instruction."""
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", elf],
                         capture_output=True, text=True, check=True).stdout
    found, current = set(), None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if head:
            current = head.group(1)
        elif current and re.match(r"^\s+[0-9a-f]+:\s+v[a-z0-9]+", line):
            found.add(current)
    return found


def reachable(roots, calls, frames):
    """Every function the roots may call, themselves included."""
    seen, todo = set(), list(roots)
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        if f == "__indirect_call":
            todo.extend(t for t in frames if any(x in t for x in INDIRECT_TARGETS))
        todo.extend(calls.get(f, ()))
    return seen


def bare(name):
    return name.rsplit(":", 1)[-1]


def load(build, image, extra_dirs=()):
    frames, calls = {}, {}
    # The image's own objects, the platform, the FAT module and the libraries
    # named for it: never another image's.
    pattern_dirs = [os.path.join(build, "CMakeFiles", image + ".elf.dir"),
                    os.path.join(build, "platform"), os.path.join(build, "fatfs")]
    pattern_dirs += [os.path.join(build, d) for d in extra_dirs]
    # os.walk, not glob: a library built from sources under a hidden folder
    # (.deps/) has its objects under one too.
    found = sorted(os.path.join(root, f) for d in pattern_dirs for root, _, files in os.walk(d)
                   for f in files if f.endswith(".ci"))
    for ci in found:
        text = open(ci).read()
        for title, size, kind in NODE.findall(text):
            if size:
                name = bare(title)
                # A weak default and the image's own definition: count the larger.
                frames[name] = max(frames.get(name, 0), int(size))
                if kind != "static":
                    print(f"stack_depth: {name} has a {kind} frame; {size} bytes is not a bound")
        for src, dst in EDGE.findall(text):
            calls.setdefault(bare(src), set()).add(bare(dst))
    return frames, calls


def matching(name, names):
    """The function called name, else those whose (mangled) names contain it."""
    return [name] if name in names else [f for f in names if name in f]


def resolve_indirect(specs, frames, calls):
    """Replaces the pointer calls of each named caller by the functions they reach."""
    for spec in specs:
        caller, _, targets = spec.partition("=")
        callers = [c for c in matching(caller, calls) if "__indirect_call" in calls[c]]
        if not callers:
            sys.exit(f"stack_depth: --indirect {spec}: {caller} makes no call through a pointer")
        for t in (t for t in targets.split(",") if t):
            found = matching(t, frames)
            if not found:
                sys.exit(f"stack_depth: --indirect {spec}: no function {t}")
            for c in callers:
                calls[c].update(found)
        for c in callers:
            calls[c].discard("__indirect_call")


def depth_of(name, frames, calls, memo, active, unknown):
    if name in memo:
        return memo[name]
    if name in active:
        raise SystemExit(f"stack_depth: recursion through {name}: no static bound")
    if name == "__indirect_call":
        targets = [f for f in frames if any(t in f for t in INDIRECT_TARGETS)]
        return max((depth_of(t, frames, calls, memo, active, unknown) for t in targets), default=(0, []))
    if name not in frames:
        unknown.add(name)
        return LIBRARY_ALLOWANCE, [name + " (library, assumed)"]
    active.add(name)
    best, path = 0, []
    for callee in sorted(calls.get(name, ())):
        d, p = depth_of(callee, frames, calls, memo, active, unknown)
        if d > best:
            best, path = d, p
    active.discard(name)
    memo[name] = (frames[name] + best, [f"{name} ({frames[name]})"] + path)
    return memo[name]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build", "arm"))
    ap.add_argument("--level", action="append", default=[])
    ap.add_argument("--limit", type=int, help="fail when the worst case exceeds this many bytes")
    ap.add_argument("--objects", action="append", default=[], help="build folder of a library the image links")
    ap.add_argument("--indirect", action="append", default=[], help="CALLER=TARGET[,TARGET...]")
    ap.add_argument("--no-float-format", action="store_true",
                    help="leave out the formatter's floating-point path, which the image's format strings never take")
    a = ap.parse_args()
    frames, calls = load(a.build, a.image, a.objects)
    resolve_indirect(a.indirect, frames, calls)
    if a.no_float_format:
        found = float_formats(os.path.join(a.build, a.image + ".elf"))
        if found:
            sys.exit(f"stack_depth: --no-float-format: {a.image} has floating-point conversions: {', '.join(found)}")
        for callees in calls.values():
            for f in [c for c in callees if FLOAT_PATH in c]:
                callees.discard(f)
    if "main" not in frames:
        sys.exit(f"stack_depth: no call graph for {a.image} in {a.build} (build the arm image first)")
    memo, unknown = {}, set()
    # From the run-time entry, whose frame sits above main's.
    root = "runtime_entry" if "runtime_entry" in frames else "main"
    total, path = depth_of(root, frames, calls, memo, set(), unknown)
    print(f"{a.image}: {root}: {total} bytes")
    print("  " + " -> ".join(path))
    fp = fp_functions(os.path.join(a.build, a.image + ".elf"))
    # Each level preempts the one before it, the first preempts main.
    preempted = [root]
    for level in a.level:
        handlers = level.split(",")
        frame = FP_FRAME if reachable(preempted, calls, frames) & fp else BASIC_FRAME
        best, best_name, best_path = 0, "", []
        for handler in handlers:
            d, p = depth_of(handler, frames, calls, memo, set(), unknown)
            if d >= best:
                best, best_name, best_path = d, handler, p
        total += frame + best
        print(f"  + {frame} exception frame + {best} {best_name}: " + " -> ".join(best_path))
        preempted = handlers
    print(f"{a.image}: worst case {total} bytes")
    if unknown:
        print(f"  library functions counted at {LIBRARY_ALLOWANCE} bytes each: {', '.join(sorted(unknown))}")
    if a.indirect:
        defaulted = sorted(f for f in memo if "__indirect_call" in calls.get(f, ()))
        if defaulted:
            print(f"  pointer calls resolved by the default targets in: {', '.join(defaulted)}")
    if a.limit is not None and total > a.limit:
        print(f"{a.image}: {total} bytes do not fit the {a.limit}-byte stack")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
