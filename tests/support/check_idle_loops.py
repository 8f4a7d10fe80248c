#!/usr/bin/env python3
"""Fails when an empty endless loop of an image is not a jump to itself in
the host program.

The host programs find an image idle when its thread sits on a jump to its
own address (sim/src/idle_spin.cpp): an idle loop compiled any other way
would spin for ever with virtual time standing still. Each image's idle
loops, its fault handlers and the default handler must hold such a jump,
whatever the optimisation and the sanitizers of the build.

usage: check_idle_loops.py BUILD_DIR
"""
import os
import re
import subprocess
import sys

HANDLERS = ["Default_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler", "UsageFault_Handler"]
# The image's main becomes image_main on the host.
LOOPS = {
    "Pulsetta": ["image_main"],
    "QuadSPI": ["image_main"],
    "SDMMC": ["image_main", "Error_Handler"],
    "Netreply": [],
    "SAI": [],
    "OPAMP": [],
    "WWDG": [],
}
# x86-64: "  40ebd0:\teb fe   \tjmp    40ebd0 <Default_Handler>"; arm64: "b\t4005d0 <...>"
JUMP = re.compile(r"^\s*([0-9a-f]+):\s.*\s(?:jmp|b)\s+([0-9a-f]+)\s+<")


def jumps_to_itself(program, function):
    out = subprocess.run(["objdump", "-d", "--disassemble=" + function, program], check=True,
                         capture_output=True, text=True).stdout
    return any(m and m.group(1) == m.group(2) for m in map(JUMP.match, out.splitlines()))


def main():
    build = sys.argv[1]
    checked, missing = 0, []
    for image, loops in LOOPS.items():
        program = os.path.join(build, image)
        if not os.path.isfile(program):
            missing.append(f"{image}: no host program")
            continue
        for function in loops + HANDLERS:
            checked += 1
            if not jumps_to_itself(program, function):
                missing.append(f"{image}: {function} holds no jump to itself")
    print("\n".join(missing + [f"{checked} idle loops checked, {len(missing)} problems"]))
    return int(bool(missing))


if __name__ == "__main__":
    sys.exit(main())
