#!/usr/bin/env python3
"""Whole-process benchmark of quillo~ in real Pd, beside vanilla tabwrite~.

Generates patches with N writers, each on an array of its own of 44,100
elements, all fed by the same signal sources, and runs each in headless Pd for
a fixed logical time. Every patch holds the same sources and arrays; only the
writers differ:

    empty      the sources and the arrays alone
    tabwrite   [tabwrite~] on each array, restarted every second by [metro]
    R1         [quillo~] with a head moving one element per sample
    R3         [quillo~] moving four elements per sample (three-element fills)
    R4         [quillo~] jumping at random within the first 1000 elements

Costs are net of the empty patch, per object and per sample. A processor
here flips every few minutes between a fast and a slow state, so the patches
run in short rounds, one after the other, pinned to one processor (--cpu: pick
an idle one), each round in the reverse order of the round before (A B, B A,
...) and starting one patch further on every second round; each ratio against
tabwrite~ is taken within a round (a pair ratio) and the median over the
rounds is quoted, with the quartiles of the pair ratios. --control runs every
patch twice a round and gives the same pair ratios of each patch against its
own second run (tabwrite~ against tabwrite~, R1 against R1): the noise floor.
--before DIR runs the quillo~ patches a second time a round with the module
in DIR (main's build, say), paired with tabwrite~ and with this module.
Instruction counts come from valgrind's callgrind, which repeats them
exactly, over a shorter logical time.

--pd chooses the Pd to run, for example pd64 (double precision, built by
scripts/pd/build-pd.sh build/pd) with the module built for it (cmake --preset pd64):

    python3 bench/pd_bench.py --pd build/pd/0.55.2-64/bin/pd64 --module-dir build/pd64/quillo~
"""
import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 44100
SIZE = 44100
WRITERS = ["empty", "tabwrite", "R1", "R3", "R4"]


def patch_text(writer, objects, seconds):
    lines = ["#N canvas 0 0 900 700 10;"]
    nodes = []
    links = []

    def obj(text, kind="obj"):
        nodes.append(f"#X {kind} 10 {10 + 20 * len(nodes)} {text};")
        return len(nodes) - 1

    values = obj("osc~ 441")
    r1 = obj("*~ %d" % SIZE)
    links.append((obj("phasor~ %r" % (RATE / SIZE)), 0, r1, 0))
    r3 = obj("*~ %d" % SIZE)
    links.append((obj("phasor~ %r" % (4 * RATE / SIZE)), 0, r3, 0))
    r4 = obj("+~ 500")
    scale = obj("*~ 500")
    links.append((obj("noise~"), 0, scale, 0))
    links.append((scale, 0, r4, 0))
    start = obj("loadbang")
    stop = obj("delay %r" % (seconds * 1000.0))
    links.append((start, 0, stop, 0))
    links.append((stop, 0, obj("\\; pd quit", "msg"), 0))
    metro = None
    if writer == "tabwrite":
        metro = obj("metro 1000")
        links.append((start, 0, metro, 0))
    positions = {"R1": r1, "R3": r3, "R4": r4}.get(writer)
    for k in range(objects):
        obj(f"table q{k} {SIZE}")
        if writer == "tabwrite":
            w = obj(f"tabwrite~ q{k}")
            links.append((values, 0, w, 0))
            links.append((metro, 0, w, 0))
        elif positions is not None:
            w = obj(f"quillo~ q{k}")
            links.append((values, 0, w, 0))
            links.append((positions, 0, w, 1))
    lines += nodes
    lines += [f"#X connect {a} {o} {b} {i};" for a, o, b, i in links]
    return "\n".join(lines) + "\n"


# The command line that runs Pd: --pd, or QUILLO_PD as for every script and test.
PD = ["pd"]
MODULES = ["quillo~.pd_linux", "quillo~.linux-amd64-64.so"]


def pd_command(module_dir, patch):
    return PD + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-batch", "-stderr", "-nostdpath",
            "-r", str(RATE), "-path", module_dir, "-open", patch, "-send", "pd dsp 1"]


def check_output(writer, err):
    if writer != "empty" and writer != "tabwrite" and "[quillo~]" not in err:
        sys.exit(f"quillo~ did not load:\n{err}")
    bad = [l for l in err.splitlines() if "error" in l.lower() or "couldn't create" in l]
    if bad:
        sys.exit(f"Pd reported problems with the {writer} patch:\n" + "\n".join(bad))


def timed_run(cpu, module_dir, patch, writer):
    """Processor time (user + system) of the whole Pd process, in seconds."""
    cmd = ["taskset", "-c", str(cpu)] + pd_command(module_dir, patch)
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    t0 = time.perf_counter()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"pd exited with {proc.returncode} on the {writer} patch:\n{err}")
    check_output(writer, err)
    return usage.ru_utime + usage.ru_stime, wall


def callgrind_run(module_dir, patch, writer, workdir):
    out = os.path.join(workdir, f"callgrind.{writer}.out")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + \
        pd_command(module_dir, patch)
    res = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        sys.exit(f"valgrind pd exited with {res.returncode} on the {writer} patch:\n{res.stderr}")
    check_output(writer, "\n".join(l for l in res.stderr.splitlines() if not l.startswith("==")))
    with open(out) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s*(\d+)", line)
            if m:
                return int(m.group(2))
    sys.exit(f"no instruction total in {out}")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--module-dir", required=True,
                    help="folder holding quillo~.pd_linux or, for pd64, quillo~.linux-amd64-64.so")
    ap.add_argument("--pd", default=os.environ.get("QUILLO_PD") or "pd",
                    help="the command line that runs Pd (default: QUILLO_PD, or pd on the PATH)")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--objects", default="64,256", help="numbers of writers, comma separated")
    ap.add_argument("--seconds", type=float, default=60.0, help="logical time of the timed runs")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--before", help="a second module folder (an older build) whose quillo~ "
                    "patches run in the same rounds, paired with this one")
    ap.add_argument("--control", action="store_true",
                    help="run every patch twice a round: its pair ratios against itself, the noise floor")
    ap.add_argument("--writers", default=",".join(WRITERS[2:]),
                    help="quillo~ regimes to run (empty and tabwrite always run)")
    ap.add_argument("--callgrind-seconds", type=float, default=1.0,
                    help="logical time under callgrind (0: no instruction counts)")
    ap.add_argument("--callgrind-objects", type=int, default=64)
    ap.add_argument("--keep", help="keep the generated patches in this folder")
    args = ap.parse_args()

    global PD
    PD = shlex.split(args.pd)
    if os.sep in PD[0]:
        PD[0] = os.path.abspath(PD[0])
    module_dir = os.path.abspath(args.module_dir)
    if not any(os.path.exists(os.path.join(module_dir, m)) for m in MODULES):
        sys.exit(f"none of {', '.join(MODULES)} in {module_dir}")
    before_dir = os.path.abspath(args.before) if args.before else None
    writers = ["empty", "tabwrite"] + [w for w in args.writers.split(",") if w]
    workdir = args.keep or tempfile.mkdtemp(prefix="quillo-pd-bench-")
    os.makedirs(workdir, exist_ok=True)

    def write_patch(writer, objects, seconds):
        path = os.path.join(workdir, f"{writer}-{objects}-{seconds:g}s.pd")
        with open(path, "w") as f:
            f.write(patch_text(writer, objects, seconds))
        return path

    samples = args.seconds * RATE
    print(f"timed runs: {args.seconds:g} s of audio at {RATE} Hz, arrays of {SIZE}, "
          f"{args.rounds} rounds pinned to processor {args.cpu}; processor time of the whole "
          "process, net of the empty patch, per object and sample; pair ratios within a "
          "round, median and quartiles over the rounds\n")
    print("| objects | writer | ns per sample per object (median) | / tabwrite~ (paired median) "
          "| quartiles of the pair ratios |")
    print("|---|---|---|---|---|")
    # A run is (writer, copy): copy 1 is the control's second run of the same patch,
    # copy 2 the same quillo~ patch with the module of --before.
    runs = [(w, 0) for w in writers]
    if args.control:
        runs += [(w, 1) for w in writers if w != "empty"]
    if before_dir:
        runs += [(w, 2) for w in writers[2:]]
    for objects in [int(n) for n in args.objects.split(",")]:
        patches = {w: write_patch(w, objects, args.seconds) for w in writers}
        times = {r: [] for r in runs}
        for r in range(args.rounds):
            shift = (r // 2) % len(runs)
            order = runs[shift:] + runs[:shift]
            if r % 2:
                order.reverse()
            for run in order:
                folder = before_dir if run[1] == 2 else module_dir
                times[run].append(timed_run(args.cpu, folder, patches[run[0]], run[0])[0])
        net = {run: [(t - e) / (objects * samples) * 1e9
                     for t, e in zip(times[run], times[("empty", 0)])]
               for run in runs if run[0] != "empty"}

        def paired(a, b):
            ratios = [x / y for x, y in zip(net[a], net[b]) if y > 0]
            if len(ratios) < 2:
                return "%.2f" % ratios[0] if ratios else "", ""
            q = statistics.quantiles(ratios, n=4)
            return "%.2f" % statistics.median(ratios), "%.2f to %.2f" % (q[0], q[2])

        for w in writers:
            if w == "empty":
                print(f"| {objects} | empty (whole process) | "
                      f"{statistics.median(times[('empty', 0)]):.3f} s | | |")
                continue
            ratio, spread = paired((w, 0), ("tabwrite", 0)) if w != "tabwrite" else ("", "")
            print(f"| {objects} | {w} | {statistics.median(net[(w, 0)]):.3f} | {ratio} | {spread} |")
        if args.control:
            for w in writers[1:]:
                ratio, spread = paired((w, 1), (w, 0))
                print(f"| {objects} | {w} (second run, control) | "
                      f"{statistics.median(net[(w, 1)]):.3f} | {ratio} against {w} | {spread} |")
        if before_dir:
            for w in writers[2:]:
                ratio, spread = paired((w, 2), ("tabwrite", 0))
                print(f"| {objects} | {w} (--before) | {statistics.median(net[(w, 2)]):.3f} "
                      f"| {ratio} | {spread} |")
                ratio, spread = paired((w, 0), (w, 2))
                print(f"| {objects} | {w} against {w} (--before) | | {ratio} | {spread} |")
        sys.stdout.flush()

    if args.callgrind_seconds > 0:
        objects = args.callgrind_objects
        samples = args.callgrind_seconds * RATE
        print(f"\ncallgrind: {args.callgrind_seconds:g} s of audio, {objects} objects; "
              "instructions net of the empty patch, per object and sample\n")
        print("| writer | instructions per sample per object | / tabwrite~ |")
        print("|---|---|---|")
        counts = {w: callgrind_run(module_dir, write_patch(w, objects, args.callgrind_seconds),
                                   w, workdir) for w in writers}
        per = {w: (counts[w] - counts["empty"]) / (objects * samples) for w in writers}
        for w in writers[1:]:
            ratio = "" if w == "tabwrite" else "%.2f" % (per[w] / per["tabwrite"])
            print(f"| {w} | {per[w]:.2f} | {ratio} |")


if __name__ == "__main__":
    main()
