#!/usr/bin/env python3
"""Runs the engine benchmarks pinned to one processor and prints the tables.

Every benchmark runs once per round, and a regime's baselines run right before
its engine runs, so each ratio is taken between two runs close in time; the
ratios quoted are medians over the rounds of those paired ratios, which a
processor that changes speed every few minutes cannot skew the way it skews
absolute times.

    python3 bench/engine_report.py --binary build/bench/quillo_bench
    python3 bench/engine_report.py --json saved.json     # tables from a saved run
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
MODES = [(1, 0), (0, 0), (1, 1), (0, 1)]


def run(binary, cpu, rounds, min_time, extra):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    cmd = ["taskset", "-c", str(cpu), binary, f"--rounds={rounds}",
           f"--benchmark_min_time={min_time}", f"--benchmark_out={path}",
           "--benchmark_out_format=json", "--benchmark_format=console"] + extra
    print("#", " ".join(cmd), file=sys.stderr, flush=True)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        data = json.load(f)
    os.unlink(path)
    return data


def load(data):
    """{name without round: {round: (ns per sample, filled elements per ns)}}."""
    table = collections.defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        m = re.match(r"(.*)/round:(\d+)(/real_time)?$", b["name"])
        if not m:
            continue
        ns = b["real_time"] * UNIT_NS[b["time_unit"]]
        samples = b["samples"]
        filled = b.get("filled", 0.0)
        table[m.group(1)][int(m.group(2))] = (ns / samples, filled / ns if filled else 0.0)
    return table


def median_value(table, name, which=0):
    runs = table.get(name)
    if not runs:
        return None
    return statistics.median(v[which] for v in runs.values())


def paired(table, a, b, which=0):
    """Median over rounds of a's figure over b's figure in the same round."""
    ra, rb = table.get(a), table.get(b)
    if not ra or not rb:
        return None
    ratios = [ra[r][which] / rb[r][which] for r in ra if r in rb and rb[r][which] > 0]
    return statistics.median(ratios) if ratios else None


def fmt(x, digits=2):
    return "-" if x is None else f"{x:.{digits}f}"


def mode_name(interp, overdub):
    return f"interp:{interp}/overdub:{overdub}"


def report(table, rounds_seen):
    cases = sorted({tuple(n.split("/")[1:3]) for n in table if n.startswith("engine/")},
                   key=lambda c: (c[0], int(c[1])))
    print(f"rounds: {rounds_seen}; figures are medians over the rounds, ratios medians of "
          "per-round pair ratios\n")

    print("ns per sample")
    print("| regime | size | B1 | B2 | B3 | i1 o0 | i0 o0 | i1 o1 | i0 o1 |")
    print("|---|---|---|---|---|---|---|---|---|")
    for regime, size in cases:
        tail = f"{regime}/{size}"
        cells = [median_value(table, f"B1/{tail}"), median_value(table, f"B2/{tail}"),
                 median_value(table, f"B3/{tail}/interp:1/overdub:0")]
        cells += [median_value(table, f"engine/{tail}/{mode_name(*m)}") for m in MODES]
        print(f"| {regime} | {size} | " + " | ".join(fmt(c, 3) for c in cells) + " |")

    print("\nengine / B2 (time per sample, paired; R4 and R6 are fills, measured against B4)")
    print("| regime | size | i1 o0 | i0 o0 | i1 o1 | i0 o1 | B3 / B2 |")
    print("|---|---|---|---|---|---|---|")
    for regime, size in cases:
        if regime in ("R4", "R6"):
            continue
        tail = f"{regime}/{size}"
        cells = [paired(table, f"engine/{tail}/{mode_name(*m)}", f"B2/{tail}") for m in MODES]
        cells.append(paired(table, f"B3/{tail}/interp:1/overdub:0", f"B2/{tail}"))
        print(f"| {regime} | {size} | " + " | ".join(fmt(c) for c in cells) + " |")

    print("\nfilled elements per ns, and engine rate / B4 rate (paired)")
    print("| regime | size | B4 | i1 o0 | i0 o0 | i1 o1 | i0 o1 | i1 o0 / B4 | i0 o0 / B4 |"
          " i1 o1 / B4 | i0 o1 / B4 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for regime, size in cases:
        tail = f"{regime}/{size}"
        if f"B4/{tail}" not in table:
            continue
        rates = [median_value(table, f"B4/{tail}", 1)]
        rates += [median_value(table, f"engine/{tail}/{mode_name(*m)}", 1) for m in MODES]
        ratios = [paired(table, f"engine/{tail}/{mode_name(*m)}", f"B4/{tail}", 1) for m in MODES]
        print(f"| {regime} | {size} | " + " | ".join(fmt(c) for c in rates) + " | " +
              " | ".join(fmt(c) for c in ratios) + " |")

    print("\npen-ups and overdub against R1 (time per sample, paired)")
    print("| size | modes | R5 / R1 | overdub / replace (R1) |")
    print("|---|---|---|---|")
    for size in sorted({int(s) for r, s in cases if r == "R1"}):
        for interp in (1, 0):
            for overdub in (0, 1):
                r5 = paired(table, f"engine/R5/{size}/{mode_name(interp, overdub)}",
                            f"engine/R1/{size}/{mode_name(interp, overdub)}")
                od = None
                if overdub:
                    od = paired(table, f"engine/R1/{size}/{mode_name(interp, 1)}",
                                f"engine/R1/{size}/{mode_name(interp, 0)}")
                print(f"| {size} | {mode_name(interp, overdub)} | {fmt(r5)} | {fmt(od)} |")

    print("\ntargets (worst mode and size)")
    checks = []

    def worst(names_b, limit, label, higher_is_better=False, which=0):
        vals = [paired(table, a, b, which) for a, b in names_b]
        vals = [v for v in vals if v is not None]
        if not vals:
            return
        w = min(vals) if higher_is_better else max(vals)
        ok = w >= limit if higher_is_better else w <= limit
        checks.append((label, w, limit, ok))

    def engine_names(regime):
        return [(f"engine/{r}/{s}/{mode_name(*m)}", f"B2/{r}/{s}")
                for r, s in cases if r == regime for m in MODES]

    worst(engine_names("R1"), 1.2, "R1 / B2 <= 1.2")
    worst(engine_names("R2"), 1.2, "R2 / B2 <= 1.2")
    worst(engine_names("R3"), 3.0, "R3 / B2 <= 3.0")
    worst([(f"engine/R5/{s}/{mode_name(*m)}", f"engine/R1/{s}/{mode_name(*m)}")
           for r, s in cases if r == "R1" for m in MODES], 1.1, "R5 / R1 <= 1.1")
    worst([(f"engine/R1/{s}/{mode_name(i, 1)}", f"engine/R1/{s}/{mode_name(i, 0)}")
           for r, s in cases if r == "R1" for i in (1, 0)], 1.1, "R1 overdub / replace <= 1.1")
    for regime in ("R4", "R6"):
        worst([(f"engine/{r}/{s}/{mode_name(*m)}", f"B4/{r}/{s}")
               for r, s in cases if r == regime for m in MODES], 0.9,
              f"{regime} fill rate / B4 >= 0.9", higher_is_better=True, which=1)
    for label, w, limit, ok in checks:
        print(f"  {'met   ' if ok else 'MISSED'} {label}: {w:.3f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default="build/bench/quillo_bench")
    ap.add_argument("--cpu", type=int, default=2, help="processor to pin to (taskset -c)")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--min-time", default="0.05", help="seconds per benchmark and round")
    ap.add_argument("--json", help="read a saved run (--benchmark_out) instead of running")
    ap.add_argument("--save", help="also save the run's JSON here")
    ap.add_argument("extra", nargs="*", help="more options for the binary, after --")
    args = ap.parse_args()
    if args.json:
        with open(args.json) as f:
            data = json.load(f)
    else:
        data = run(args.binary, args.cpu, args.rounds, args.min_time, args.extra)
        if args.save:
            with open(args.save, "w") as f:
                json.dump(data, f)
    ctx = data.get("context", {})
    print(f"machine: {ctx.get('num_cpus', '?')} cpus at {ctx.get('mhz_per_cpu', '?')} MHz, "
          f"caches {[(c['type'], c['level'], c['size']) for c in ctx.get('caches', [])]}")
    table = load(data)
    rounds_seen = max((len(v) for v in table.values()), default=0)
    report(table, rounds_seen)


if __name__ == "__main__":
    main()
