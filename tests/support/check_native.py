#!/usr/bin/env python3
"""Fails when a host program in the build tree is not native to this machine.

Machines of this kind may run 64-bit user code only (a 32-bit executable there
fails with "Exec format error"), and arm64 hosts have no 32-bit build at all:
every executable the host build makes must have the running interpreter's own
word size and machine.
"""
import os
import platform
import struct
import sys

MACHINES = {"x86_64": 62, "aarch64": 183, "arm64": 183}


def elf_header(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return None
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    word = {1: 32, 2: 64}.get(head[4])
    order = "<" if head[5] == 1 else ">"
    machine = struct.unpack(order + "H", head[18:20])[0]
    return word, machine


def main():
    build = sys.argv[1]
    want_word = struct.calcsize("P") * 8
    want_machine = MACHINES.get(platform.machine())
    checked, wrong = 0, []
    for root, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "googletest")]
        for name in files:
            path = os.path.join(root, name)
            if not os.access(path, os.X_OK) or os.path.islink(path):
                continue
            header = elf_header(path)
            if header is None:
                continue
            checked += 1
            word, machine = header
            if word != want_word or (want_machine is not None and machine != want_machine):
                wrong.append(f"{path}: {word}-bit ELF for machine {machine}")
    if checked == 0:
        print(f"no host programs found under {build}")
        return 1
    for line in wrong:
        print(line)
    print(f"{checked} host programs checked, {len(wrong)} not native ({want_word}-bit {platform.machine()})")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
