#!/usr/bin/env python3
"""Instructions in the engine's hot loops, read from the assembly.

The lanes' group paths for x86-64 and aarch64: the run of one element per
sample (eight samples and four per round), and the ramp's runs (four elements
per round), replacing and adding. Each loop is found as the smallest backward
branch whose body holds the instructions that mark it.

The portable paths (group_portable.hpp) for every target that takes them:
x86-64 built without lanes and in double precision (pd64), i386 (SSE2),
armv7 (VFP, Debian's armhf baseline) and s390x, each as its own cross compiler
builds the module: per sample, the run's test of the positions and its copy
of the values, and a head moving four elements a sample (a commit and a
three-element ramp). Where the compiler makes vector code of the run's test
and unrolls it whole, the instructions between one vector comparison and the
next are one round of its lanes. Needs g++ and the cross compilers
(aarch64-linux-gnu-g++, i686-linux-gnu-g++, arm-linux-gnueabihf-g++,
s390x-linux-gnu-g++).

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
        # The lanes' ramp runs in a function of its own (fill_gap_out_of_line),
        # whose first two template arguments are the modes, as write_in_modes'.
        overdub = re.search(r"(write_in_modes|fill_gap_out_of_line)<true, true",
                            head.group(1)) is not None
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
    portable_table(src)


PORTABLE_SOURCE = r"""
#include <cstdint>
#include "engine/write_block.hpp"
struct word { float w_float; uint32_t other; };
struct double_word { double w_float; };
template void quillo::write_in_modes<true, false, quillo::plain_ramp, quillo::portable_path, WORD,
    SAMPLE>(WORD *, int32_t, quillo::pending_stroke<SAMPLE> &, const SAMPLE *, const SAMPLE *, int);
"""

# name, compiler, objdump, extra flags, sample type, lanes in one vector
# comparison of the run's test, and the marks: the vector comparison (None:
# the test is a loop), the absolute value, the comparison, the division, a
# store of one element.
PORTABLE_TARGETS = [
    ("x86-64, no lanes (float)", "g++", "objdump", [], "float", 4,
     {"vector": "cmpltps", "abs": "andps", "compare": "comiss", "divide": "divss", "store": ("movss",)}),
    ("x86-64, pd64 (double)", "g++", "objdump", [], "double", 2,
     {"vector": "cmpltpd", "abs": "andpd", "compare": "comisd", "divide": "divsd", "store": ("movsd",)}),
    ("i386 (SSE2, float)", "i686-linux-gnu-g++", "i686-linux-gnu-objdump", ["-msse2", "-mfpmath=sse"],
     "float", 4,
     {"vector": "cmpltps", "abs": "andps", "compare": "comiss", "divide": "divss", "store": ("movss",)}),
    ("armv7 (VFP, float)", "arm-linux-gnueabihf-g++", "arm-linux-gnueabihf-objdump", [], "float", 1,
     {"vector": None, "abs": "vabs.f32", "compare": "vcmpe.f32", "divide": "vdiv.f32",
      "store": ("str.w", "vstr")}),
    ("s390x (float)", "s390x-linux-gnu-g++", "s390x-linux-gnu-objdump", [], "float", 1,
     {"vector": None, "abs": "lpebr", "compare": "keb", "divide": "debr", "store": ("ste", "stey")}),
]


def function_code(obj, objdump):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", obj], check=True,
                          capture_output=True, text=True).stdout
    for block in re.split(r"\n(?=[0-9a-f]+ <)", text):
        if re.match(r"[0-9a-f]+ <.*write_in_modes<", block):
            code = []
            for line in block.splitlines()[1:]:
                m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", line)
                if m:
                    code.append((int(m.group(1), 16), m.group(2), m.group(3)))
            return code
    sys.exit(f"no write_in_modes in {obj}")


def loops(code):
    """The opcodes of every loop: from a backward branch's target to the branch."""
    addresses = {a for a, _, _ in code}
    found = []
    for at, op, args in code:
        t = re.search(r"\b([0-9a-f]+) <", args)
        if not t or not op.startswith(("j", "b", "tb", "cb")):
            continue
        target = int(t.group(1), 16)
        if target < at and target in addresses:
            found.append([(o, x) for a, o, x in code if target <= a <= at])
    return found


def portable_row(name, cxx, objdump, flags, sample, lanes, marks, src, tmp):
    word = "word" if sample == "float" else "double_word"
    path = os.path.join(tmp, "portable.cpp")
    with open(path, "w") as f:
        f.write(PORTABLE_SOURCE.replace("WORD", word).replace("SAMPLE", sample))
    obj = os.path.join(tmp, re.sub(r"\W+", "_", name) + ".o")
    subprocess.run([cxx, "-std=c++17", "-O3", "-ffp-contract=off", "-DQUILLO_LANES=0", *flags,
                    "-I", src, "-c", path, "-o", obj], check=True)
    code = function_code(obj, objdump)
    ops = [o for _, o, _ in code]
    with_args = loops(code)
    every = [[o for o, _ in b] for b in with_args]
    # The test's loop: absolute values and comparisons, closed by its counter
    # (the loop that finds where a run ends is closed by the test itself).
    counted = [b for b in every if marks["abs"] in b and marks["divide"] not in b
               and (b[-2] in ("cmp", "cgr") or b[-1] in ("brct", "brctg")) and len(b) <= 16
               and (marks["vector"] in b or marks["compare"] in b or marks["vector"] is None)]
    if counted:
        test = min(len(b) for b in counted) / (lanes if marks["vector"] in counted[0] else 1)
    else:
        # The test unrolled whole: one round of `lanes` lanes between one
        # vector comparison and the next.
        at = [k for k, o in enumerate(ops) if o == marks["vector"]]
        gaps = sorted(b - a for a, b in zip(at, at[1:]))
        test = gaps[len(gaps) // 2] / lanes
    def stores(k):
        # On x86 a move is a store when its last operand is in memory.
        return sum(1 for o, x in with_args[k] if o in marks["store"]
                   and (not o.startswith("mov") or re.search(r",\s*-?(0x[0-9a-f]+)?\(", x)))
    copies = [len(b) for k, b in enumerate(every) if stores(k) >= 4 and marks["abs"] not in b
              and marks["divide"] not in b]
    # Four elements a sample: the commit and three ramp values, four stores;
    # the division by four is a product by 0.25, exact, so no division.
    steady = [len(b) for k, b in enumerate(every) if marks["abs"] in b and stores(k) == 4
              and marks["divide"] not in b]
    return (name, "%.2f" % test, "%.2f" % (min(copies) / 4) if copies else "-",
            min(steady) if steady else "-")


def portable_table(src):
    print()
    print("| target | run, test of one position | run, copy of one value | "
          "four elements a sample, one sample |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for t in PORTABLE_TARGETS:
            print("| " + " | ".join(str(x) for x in portable_row(*t, src, tmp)) + " |")


if __name__ == "__main__":
    sys.exit(main())
