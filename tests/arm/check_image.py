#!/usr/bin/env python3
"""Checks a chip image: vector table, memory placement, stack, no heap, no WFI.

usage: check_image.py ELF --ram dtcm|axisram --stack BYTES [--vector N=HANDLER ...]
                      [--object NAME=SIZE[@ADDRESS] ...] [--noload SECTION ...]
"""
import argparse
import re
import struct
import subprocess
import sys

RAM = {"dtcm": (0x20000000, 128 * 1024), "axisram": (0x24000000, 512 * 1024)}
FLASH = (0x08000000, 2 * 1024 * 1024)


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name, *args], check=True, capture_output=True, text=True).stdout


def symbols(elf):
    table = {}
    for line in tool("nm", elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def sized_symbols(elf):
    table = {}
    for line in tool("nm", "-S", elf).splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))  # address, size
    return table


def sections(elf, types=None):
    found = {}
    for line in tool("readelf", "-W", "-S", elf).splitlines():
        if "]" not in line:
            continue
        fields = line.split("]", 1)[1].split()
        if len(fields) >= 6 and fields[0].startswith("."):
            found[fields[0]] = (int(fields[2], 16), int(fields[3], 16), int(fields[4], 16))  # addr, offset, size
            if types is not None:
                types[fields[0]] = fields[1]
    return found


def sleep_sites(elf):
    """Each WFI (or WFE) in the code, as "function at address": an image
    waits awake, spinning, so that a debugger finds a running core and an
    interrupt is served without the wake-up latency."""
    sites = []
    function = "?"
    for line in tool("objdump", "-d", elf).splitlines():
        header = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if header:
            function = header.group(1)
            continue
        fields = line.split("\t")
        if len(fields) >= 3 and fields[2].split() and fields[2].split()[0] in ("wfi", "wfi.w", "wfe", "wfe.w"):
            sites.append(f"{fields[2].split()[0]} in {function} at 0x{fields[0].strip().rstrip(':')}")
    return sites


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("elf")
    ap.add_argument("--ram", choices=RAM, required=True)
    ap.add_argument("--stack", type=int, required=True)
    ap.add_argument("--vector", action="append", default=[], help="N=HANDLER: word N holds HANDLER")
    ap.add_argument("--object", action="append", default=[],
                    help="NAME=SIZE[@ADDRESS]: the object NAME has SIZE bytes (at ADDRESS)")
    ap.add_argument("--noload", action="append", default=[],
                    help="SECTION takes no flash and lies outside what the start-up copies or clears")
    a = ap.parse_args()

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    sym = symbols(a.elf)
    sized = sized_symbols(a.elf)
    types = {}
    sec = sections(a.elf, types)
    data = open(a.elf, "rb").read()

    addr, offset, size = sec[".isr_vector"]
    check(addr == FLASH[0], f"vector table at 0x{addr:08X}, not 0x08000000")
    check(size == 166 * 4, f"vector table of {size} bytes, not 664")
    words = struct.unpack_from("<166I", data, offset)
    check(words[0] == sym["__initial_sp"], "word 0 is not __initial_sp")
    check(words[1] == sym["Reset_Handler"] | 1, "word 1 is not Reset_Handler")
    for spec in a.vector:
        n, name = spec.split("=")
        check(words[int(n)] == sym[name] | 1, f"word {n} is not {name}")
    for n in (7, 8, 9, 10, 13):
        check(words[n] == 0, f"reserved word {n} is not 0")

    ram_lo, ram_size = RAM[a.ram]
    for name in (".data", ".bss", ".stack"):
        s_addr, _, s_size = sec[name]
        check(ram_lo <= s_addr and s_addr + s_size <= ram_lo + ram_size, f"{name} outside {a.ram}")
    check(sec[".data"][0] == ram_lo, ".data does not start the RAM region")
    check(sym["__initial_sp"] - sym["__stack_limit"] == a.stack, "stack size differs")
    check(sym["__stack_limit"] >= sym["__bss_end"], "stack overlaps the data")

    check("malloc" not in sym and "_sbrk" not in sym and "_malloc_r" not in sym, "a heap allocator is linked")
    for name in (".init_array", ".fini_array"):
        check(sec.get(name, (0, 0, 0))[2] == 0, f"{name} is not empty: static constructors would not run")

    for site in sleep_sites(a.elf):
        check(False, f"the core sleeps: {site}")

    for spec in a.object:
        name, _, where = spec.partition("=")
        size, _, address = where.partition("@")
        if name not in sized:
            check(False, f"no object {name}")
            continue
        at, n = sized[name]
        check(n == int(size, 0), f"{name} is {n} bytes, not {int(size, 0)}")
        if address:
            check(at == int(address, 0), f"{name} at 0x{at:08X}, not {address}")

    for name in a.noload:
        if name not in sec:
            check(False, f"no section {name}")
            continue
        s_addr, _, s_size = sec[name]
        check(types[name] == "NOBITS", f"{name} is {types[name]}: it would take flash and be loaded")
        for lo, hi in (("__data_start", "__data_end"), ("__bss_start", "__bss_end")):
            check(s_addr + s_size <= sym[lo] or s_addr >= sym[hi], f"{name} overlaps {lo}..{hi}: the start-up writes it")

    for f in failures:
        print(f"{a.elf}: {f}")
    print(f"{a.elf}: {'FAILED' if failures else 'ok'} ({len(failures)} problems)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
