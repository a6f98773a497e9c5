#!/usr/bin/env python3
"""Instructions in the engine's hot loops, read from the assembly, for x86-64
and aarch64: the run of one element per sample (eight samples and four per
round), and the ramp's runs (four elements per round), replacing and adding.
Each loop is found as the smallest backward branch whose body holds the
instructions that mark it. Needs g++ and aarch64-linux-gnu-g++.

    python3 bench/hot_loops.py
"""
import os
import re
import subprocess
import sys
import tempfile

SOURCE = r"""
#include <cstdint>
#include "engine/write_block.hpp"
struct word { float w_float; uint32_t other; };
#define MODES(i, o) template void quillo::write_in_modes<i, o, quillo::lane_ramp, quillo::group_path, \
    word, float>(word *, int32_t, quillo::pending_stroke<float> &, const float *, const float *, int);
MODES(true, false)
MODES(true, true)
"""

TARGETS = {
    "x86-64 (SSE2)": ("g++", "objdump", {"bounds": ["cmpleps", "cmpltps", "movmskps"],
                                         "ramp": ["cvtdq2ps", "mulps", "addps"]}),
    "aarch64 (NEON)": ("aarch64-linux-gnu-g++", "aarch64-linux-gnu-objdump",
                       {"bounds": ["fcmge", "fcmgt"], "ramp": ["scvtf", "fmul", "fadd"]}),
}


def loop_sizes(obj, objdump, marks):
    """{(function, mark): sorted sizes of the loops holding the mark's instructions}"""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", obj], check=True,
                          capture_output=True, text=True).stdout
    found = {}
    for block in re.split(r"\n(?=[0-9a-f]+ <)", text):
        head = re.match(r"[0-9a-f]+ <(.*)>:", block)
        if not head:
            continue
        overdub = "write_in_modes<true, true" in head.group(1)
        code = []
        for line in block.splitlines()[1:]:
            m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", line)
            if m:
                code.append((int(m.group(1), 16), m.group(2), m.group(3)))
        addresses = {a for a, _, _ in code}
        for at, op, args in code:
            t = re.search(r"\b([0-9a-f]+) <", args)
            if not t or not op.startswith(("j", "b", "tb", "cb")):
                continue
            target = int(t.group(1), 16)
            if target >= at or target not in addresses:
                continue
            body = [o for a, o, _ in code if target <= a <= at]
            for mark, needed in marks.items():
                if all(n in body for n in needed):
                    found.setdefault((overdub, mark), []).append(len(body))
    return {k: sorted(v) for k, v in found.items()}


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "kernels.cpp")
        with open(path, "w") as f:
            f.write(SOURCE)
        for name, (cxx, objdump, marks) in TARGETS.items():
            obj = os.path.join(tmp, name.split()[0] + ".o")
            subprocess.run([cxx, "-std=c++17", "-O3", "-ffp-contract=off", "-I", src, "-c", path,
                            "-o", obj], check=True)
            sizes = loop_sizes(obj, objdump, marks)
            runs = sizes[(False, "bounds")]
            runs_add = sizes[(True, "bounds")]
            rows.append((name, runs[1], runs[0], runs_add[1], runs_add[0],
                         sizes[(False, "ramp")][0], sizes[(True, "ramp")][0]))
    print("| target | run, 8 samples | run, 4 samples | run, 8, overdub | run, 4, overdub "
          "| ramp, 4 elements | ramp, 4, overdub |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(str(x) for x in r) + " |")


if __name__ == "__main__":
    sys.exit(main())
