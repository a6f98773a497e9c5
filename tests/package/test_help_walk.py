#!/usr/bin/env python3
"""Walks the help patch and the examples as a user reads them, in real headless Pd.

    test_help_walk.py --source DIR --module-dir DIR [--rate R]

Each walk loads the real patch file (a copy of help/, where the examples
stand beside the help patch as in the package, with one [r] added per clicked box and a few objects that write
arrays to files) and clicks its boxes in reading order: each click is a bang
(or a float, for sliders and number boxes) to the very box a user clicks, so
the patch's own wiring does the rest. After each click the arrays are read
back bit for bit and checked against what the comment beside that box says
will be seen. The table below names, for each click, the box, the words of
its comment, how long to wait and what the arrays must hold.

Every message box of every walked canvas is clicked or named as not walked,
clicks follow the boxes' reading order (top to bottom), and each comment
named must stand beside its box. Pd must create every object and print no
error. Exits non-zero with a message on the first failure.
"""
import argparse
import math
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_package import (Failure, PatchCanvases, check, check_clean_console,  # noqa: E402
                          read_float_wav, run_pd, write_patch)


# ------------------------------------------------------------ what is seen

def near(values, want, tol, what):
    bad = [(i, v, w) for i, (v, w) in enumerate(zip(values, want)) if abs(v - w) > tol]
    check(len(values) == len(want) and not bad,
          f"{what} (element, found, expected): {bad[:10]}")


def exactly(size, elements, rest=0.0, tol=1e-6):
    """An array of `size` holding `elements` ({index: value}) and `rest` elsewhere.
    Averages of many samples of a value that binary cannot hold (0.2) are
    summed in single precision: a few 1e-5 off, hence `tol`."""
    def test(values, what):
        near(values, [elements.get(i, rest) for i in range(size)], tol, what)
    return test


def ring_line(size, pieces, tol, ends_tol=None):
    """Elements given by pieces [(first, last, value(i)), ...]; 0 elsewhere.
    The two ends of each piece (half an element of averaging) get ends_tol."""
    def test(values, what):
        want, tols = [0.0] * size, [1e-6] * size
        for first, last, value in pieces:
            for i in range(first, last + 1):
                want[i % size] = value(i)
                tols[i % size] = ends_tol if ends_tol and i in (first, last) else tol
        bad = [(i, v, w) for i, (v, w, t) in enumerate(zip(values, want, tols)) if abs(v - w) > t]
        check(not bad, f"{what} (element, found, expected): {bad[:10]}")
    return test


def breakpoints(values, order):
    """Indices where the array's slope (order 2) or its value (order 1) changes."""
    d = [values[i + 1] - values[i] for i in range(len(values) - 1)]
    if order == 1:
        return [i + 1 for i, x in enumerate(d) if abs(x) > 1e-5]
    return [i + 1 for i in range(len(d) - 1) if abs(d[i + 1] - d[i]) > 1e-4]


def landings_every(step, interp):
    """One sweep of the main example: landings `step` elements apart, ramps
    between them (interp 1) or steps (interp 0), on 0.8 cos of the position."""
    def test(values, what):
        check(max(abs(v) for v in values) <= 0.8 + 1e-6 and any(values),
              f"{what}: not a cosine of amplitude 0.8: {values[:8]}")
        points = []
        for b in breakpoints(values, 2 if interp else 1):
            # A landing between two elements bends the line at both.
            if not points or b - points[-1] > 2:
                points.append(b)
        gaps = [b - a for a, b in zip(points, points[1:])]
        check(len(gaps) >= 100 // step - 3 and all(abs(g - step) <= 1 for g in gaps),
              f"{what}: the {'ramps' if interp else 'steps'} are not {step} elements "
              f"long: breakpoints {points}")
    return test


def each_element_cosine(values, what):
    want = [0.8 * math.cos(2 * math.pi * i / 100) for i in range(100)]
    near(values, want, 0.03, what + ": every element landed on, each its own cosine value")


def main_example_sweep(values, what):
    """At load: landings on every 10th element, ramps between (as the main
    example has always drawn it: the landing values exactly)."""
    landing = [0.8 * math.cos(2 * math.pi * L / 100) for L in range(0, 101, 10)]
    want = []
    for i in range(100):
        k, r = divmod(i, 10)
        want.append(landing[k] + (landing[k + 1] - landing[k]) * r / 10)
    near(values, want, 2e-3, what)


def within(lo, hi, first, last, size, zero_elsewhere=True):
    def test(values, what):
        bad = [(i, v) for i in range(first, last + 1) if not lo <= values[i] <= hi]
        check(not bad, f"{what}: elements {first} to {last} not all written "
                       f"(in {lo}..{hi}): {bad[:10]}")
        if zero_elsewhere:
            others = [(i, values[i]) for i in range(size)
                      if not first <= i <= last and values[i] != 0]
            check(not others, f"{what}: elements outside {first}..{last} written: {others[:10]}")
    return test


def unchanged_since(step_arrays, array):
    """The array holds what it held after an earlier click."""
    def test(values, what):
        check(values == step_arrays()[array], f"{what}: {array} changed")
    return test


# ------------------------------------------------------------------ a walk

class Click:
    def __init__(self, box, comment, wait, checks=None, send="bang", inlet=0,
                 anytime=False, probe=None):
        self.box = box            # regex for the clicked box's record
        self.comment = comment    # words of the comment beside it (None: no comment of its own)
        self.wait = wait          # ms until the arrays are read
        self.checks = checks or {}  # array -> test(values, what)
        self.send = send          # what the click sends: "bang" or "float X"
        self.inlet = inlet
        self.anytime = anytime    # clicked again, or where a comment says so: not in reading order
        self.probe = probe        # (regex of an object, outlet): its signal is recorded from the click


class Walk:
    def __init__(self, name, patch, canvas, arrays, clicks, not_walked=(), opens=(),
                 columns=()):
        self.name, self.patch, self.canvas = name, patch, canvas
        self.columns = columns    # x where a column of the window begins, read after the one left of it
        self.arrays = arrays      # array names as the patch writes them ("$0-a" or "slow")
        self.clicks = clicks
        self.not_walked = not_walked  # regexes of message boxes no click needs
        self.opens = opens        # patch windows that must be open at the end


def records_of(patch, canvas):
    return [patch.records[k] for k in patch.canvases[canvas]]


def position(record):
    m = re.match(r"#X \S+ (-?\d+) (-?\d+)", record)
    return int(m.group(1)), int(m.group(2))


def check_reading(walk, patch):
    """Boxes clicked in reading order, each message box clicked or excused,
    each comment beside its box."""
    recs = records_of(patch, walk.canvas)
    texts = [r for r in recs if r.startswith("#X text ")]
    last, clicked = (-1, -1), set()
    for click in walk.clicks:
        n = patch.find(walk.canvas, click.box)
        rec = recs[n]
        x, y = position(rec)
        if click.comment:
            # On the box's row, or just above it, where a column's heading stands.
            beside = [t for t in texts
                      if (abs(position(t)[1] - y) <= 26
                          or (0 < y - position(t)[1] <= 60 and abs(position(t)[0] - x) <= 40))
                      and click.comment in " ".join(t.split()).replace(" \\,", ",")
                      .replace("\\$", "$")]
            check(beside, f"{walk.name}: no comment saying {click.comment!r} beside {rec.strip()}")
        if not click.anytime:
            here = (sum(1 for c in walk.columns if x >= c), y)
            check(here >= (last[0], last[1] - 6),
                  f"{walk.name}: {rec.strip()} is clicked after a box below it or right of it")
            last = max(last, here)
        clicked.add(n)
    for n, rec in enumerate(recs):
        if rec.startswith("#X msg ") and n not in clicked:
            check(any(re.search(p, rec) for p in walk.not_walked),
                  f"{walk.name}: the message box {rec.strip()} is never clicked")


def dump_records(array, receiver):
    """[r receiver] gets a path prefix; the array goes to PREFIX-ARRAY.wav."""
    safe = array.replace("$0-", "")
    name = array.replace("$", "\\$")
    return ([f"#X obj 0 0 r {receiver};", f"#X obj 0 0 makefilename %s-{safe}.wav;",
             "#X obj 0 0 list prepend write -bytes 4;", f"#X obj 0 0 list append {name};",
             "#X obj 0 0 list trim;", "#X obj 0 0 soundfiler;"],
            [(-1, 0, -2, 0), (-2, 0, -3, 0), (-3, 0, -4, 0), (-4, 0, -5, 0), (-5, 0, -6, 0)])


def run_walk(walk, folder, module_dir, rate, tmp):
    """Runs one walk on the patch file in `folder`; returns nothing, raises on failure."""
    path = os.path.join(folder, walk.patch)
    with open(path) as f:
        patch = PatchCanvases(f.read())
    check_reading(walk, patch)
    tag = re.sub(r"[^A-Za-z0-9~]+", "-", walk.name) + f"-{rate}"
    for array in walk.arrays:
        patch.add(walk.canvas, dump_records(array, "quillo-walk-dump"))
    probes = []
    for k, click in enumerate(walk.clicks):
        target = patch.find(walk.canvas, click.box)
        patch.add(walk.canvas, ([f"#X obj 0 0 r quillo-walk-{k};"], [(-1, 0, target, click.inlet)]))
        if click.probe:
            source = patch.find(walk.canvas, click.probe[0])
            probe = f"quillo-walk-probe-{k}"
            patch.add(walk.canvas, ([f"#X obj 0 0 tabwrite~ {probe};",
                                     f"#X obj 0 0 r quillo-walk-{k};",
                                     f"#X obj 0 0 array define {probe} 256;"],
                                    [(source, click.probe[1], -1, 0), (-2, 0, -1, 0)]))
            probes.append((k, probe))
    # The probes' arrays are written with the others.
    for k, probe in probes:
        patch.add(walk.canvas, dump_records(probe, "quillo-walk-dump"))
    walked = os.path.join(folder, f"walk-{tag}-{os.path.basename(walk.patch)}")
    with open(walked, "w") as f:
        f.write(patch.text())
    # The driver: each event one message box, fired by its own [delay].
    events, t = [], 100
    prefix = os.path.join(tmp, tag)
    for k, click in enumerate(walk.clicks):
        events.append((t, f"quillo-walk-{k} {click.send}"))
        t += click.wait
        if walk.arrays:
            events.append((t, f"quillo-walk-dump symbol {prefix}-{k}"))
    for window in walk.opens:
        events.append((t + 1, f"pd-{window} menuclose 0"))
    events.append((t + 2, "pd quit"))
    lines, conns = ["#X obj 10 10 loadbang;"], []
    for n, (when, message) in enumerate(events):
        lines.append(f"#X obj 10 {40 + 60 * n} delay {when};")
        lines.append(f"#X msg 10 {70 + 60 * n} \\; {message};")
        conns += [f"#X connect 0 0 {1 + 2 * n} 0;", f"#X connect {1 + 2 * n} 0 {2 + 2 * n} 0;"]
    driver = os.path.join(tmp, f"{tag}-driver.pd")
    write_patch(driver, lines + conns)
    try:
        console = run_pd(["-r", str(rate), "-path", module_dir, "-open", walked, "-open", driver,
                          "-send", "pd dsp 1"], timeout=120)
    finally:
        os.remove(walked)
    check_clean_console([l for l in console if "audio I/O stuck" not in l], f"{walk.name} at {rate} Hz")
    history = []
    if hasattr(walk, "history"):
        walk.history["walk"] = history
    for k, click in enumerate(walk.clicks):
        arrays = {a: read_float_wav(f"{prefix}-{k}-{a.replace('$0-', '')}.wav") for a in walk.arrays}
        for kk, probe in probes:
            if kk == k:
                arrays["probe"] = read_float_wav(f"{prefix}-{k}-{probe}.wav")
        history.append(arrays)
        what = (f"{walk.name} at {rate} Hz, click {k + 1} on {click.box!r}"
                + (f" ({click.comment!r})" if click.comment else ""))
        for array, test in click.checks.items():
            test(arrays[array], f"{what}: {array}")
    return history


# ----------------------------------------------------------- the walks

HELP = "quillo~-help.pd"


def help_walks(rate):
    ms_per_block = 64000 / rate
    # The main window, section 1: the sweep (2 s), read after one more sweep.
    sweep = 2100
    main = [
        Click(r"^#X obj \d+ \d+ tgl 19 1 ", None, sweep, {"$0-a": main_example_sweep},
              send="float 1", anytime=True),
        Click(r"^#X msg \d+ \d+ 50;", "50 land on each element", sweep,
              {"$0-a": each_element_cosine}),
        Click(r"^#X msg \d+ \d+ 2;", "2 on every 25th", sweep, {"$0-a": landings_every(25, 1)}),
        Click(r"^#X msg \d+ \d+ 5;", "5 (the default) on every 10th", sweep,
              {"$0-a": landings_every(10, 1)}),
        Click(r"^#X msg \d+ \d+ interp 0;", "interp 0: each jump is filled with the value "
              "landed on before it: steps", sweep, {"$0-a": landings_every(10, 0)}),
        Click(r"^#X msg \d+ \d+ interp 1;", "interp 1 (the default): a straight ramp",
              sweep, {"$0-a": landings_every(10, 1)}),
    ]
    b_ramp = {4: 0.5, **{4 + k: 0.5 - 0.1 * k for k in range(1, 10)}}
    lists = [
        Click(r"^#X msg \d+ \d+ 0.5 4;", "The head lands on 4: nothing is drawn yet", 100,
              {"$0-b": exactly(20, {})}),
        Click(r"^#X msg \d+ \d+ -0.5 14;", "4 is written (0.5), 5 to 13 ramp down, and 14 waits",
              100, {"$0-b": exactly(20, b_ramp)}),
        Click(r"^#X msg \d+ \d+ -1;", "-1 lifts the pen, and 14 is written (-0.5)", 100,
              {"$0-b": exactly(20, {**b_ramp, 14: -0.5})}),
        Click(r"^#X msg \d+ \d+ 0.75;", "value of the next stroke: nothing is drawn", 100,
              {"$0-b": exactly(20, {**b_ramp, 14: -0.5})}),
        Click(r"^#X msg \d+ \d+ 17;", "the pen goes down on 17", 100,
              {"$0-b": exactly(20, {**b_ramp, 14: -0.5})}),
        Click(r"^#X msg \d+ \d+ -1;", None, 100,
              {"$0-b": exactly(20, {**b_ramp, 14: -0.5, 17: 0.75})}, anytime=True),
    ]
    stroke = r"^#X msg \d+ \d+ -1 \\, 0 0 1 \\, 9 450 1 \\, -1 0 452;"
    ten = lambda v: exactly(10, {i: v for i in range(10)})  # noqa: E731
    odd = [
        Click(stroke, "a stroke: 0 to 9 are written 0.25", 600, {"$0-c": ten(0.25), "$0-d": ten(0)}),
        Click(r"^#X msg \d+ \d+ overdub 1;", "writes now add", 50, {"$0-c": ten(0.25)}),
        Click(stroke, None, 600, {"$0-c": ten(0.5)}, anytime=True),
        Click(stroke, None, 600, {"$0-c": ten(0.75)}, anytime=True),
        Click(stroke, None, 600, {"$0-c": ten(1.0), "$0-d": ten(0)}, anytime=True),
        Click(r"^#X msg \d+ \d+ overdub 0;", "writes replace again", 50, {"$0-c": ten(1.0)}),
        Click(stroke, None, 600, {"$0-c": ten(0.25)}, anytime=True),
        Click(r"^#X obj \d+ \d+ bng ", "set: the next stroke is drawn in", 50, {}),
        Click(stroke, None, 600, {"$0-c": ten(0.25), "$0-d": ten(0.25)}, anytime=True),
        Click(r"^#X msg \d+ \d+ bang;", "redraw the array quillo~ names now", 50,
              {"$0-c": ten(0.25), "$0-d": ten(0.25)}),
    ]
    examples = [
        Click(r"^#X msg \d+ \d+ open quillo~-drawing.pd;", None, 50, anytime=True),
        Click(r"^#X msg \d+ \d+ open quillo~-looper.pd;", None, 50, anytime=True),
    ]
    walks = [Walk("help: signals and interp", HELP, "top", ["$0-a"], main,
                  not_walked=[r"pd dsp", r"0\.5 4;", r"-0\.5 14;", r"-1;", r"0\.75;", r" 17;",
                              r"overdub", r" bang;", r"450 1", r"open quillo", r"set \\\$1"]),
             Walk("help: floats and lists", HELP, "top", ["$0-b"], lists,
                  not_walked=[r"pd dsp", r" (50|2|5);", r"interp", r"overdub", r" bang;",
                              r"450 1", r"open quillo", r"set \\\$1"]),
             Walk("help: overdub, set and bang", HELP, "top", ["$0-c", "$0-d"], odd,
                  not_walked=[r"pd dsp", r" (50|2|5);", r"interp", r"0\.5 4;", r"-0\.5 14;",
                              r"-1;", r"0\.75;", r" 17;", r"open quillo", r"set \\\$1"]),
             Walk("help: examples", HELP, "top", [], examples,
                  not_walked=[r"."], opens=["quillo~-drawing.pd", "quillo~-looper.pd"])]

    # scrub-with-line~: the value is a slow wave between 0.1 and 0.9.
    w = (0.1 - 1e-6, 0.9 + 1e-6)

    def skips(values, what):
        steps = [abs(round(b) - round(a)) for a, b in zip(values, values[1:])
                 if a >= 0 and b >= 0]
        check(max(steps) >= 2 and sum(1 for s in steps if s >= 2) >= 10,
              f"{what}: the head does not skip elements (steps {sorted(set(steps))})")

    scrub = [
        Click(r"^#X msg \d+ \d+ 0 \\, 99 2000;", "0 to 98 draw the wave, and 99 waits", 2200,
              {"$0-line": within(*w, 0, 98, 100)}),
        Click(r"^#X msg \d+ \d+ 0 300;", "99 is written, 98 to 1 are drawn again", 400,
              {"$0-line": within(*w, 0, 99, 100)}),
        Click(r"^#X msg \d+ \d+ const 0;", "clear the array", 50, {"$0-line": exactly(100, {})}),
        Click(r"^#X msg \d+ \d+ 99 1;", "so the head skips elements and the fill ramps over them",
              100, {"$0-line": within(*w, 0, 98, 100), "probe": skips},
              probe=(r"^#X obj \d+ \d+ line~;", 0)),
        Click(r"^#X msg \d+ \d+ -1;", "lift the pen: 99 is written", 100,
              {"$0-line": within(*w, 0, 99, 100)}),
    ]
    walks.append(Walk("help: scrub-with-line~", HELP, "scrub-with-line~", ["$0-line"], scrub))

    # wrap-and-pen-up: the value is position / 100 - 0.6 of the unwrapped position.
    v = lambda i: i / 100 - 0.6  # noqa: E731
    clear = Click(r"^#X msg \d+ \d+ const 0;", None, 50, {"$0-ring": exactly(100, {})},
                  anytime=True)
    jump = lambda a, b, n: lambda i: v(a) + (v(b) - v(a)) * (i - a) / n  # noqa: E731
    wrap = [
        clear,
        Click(r"120 1000 1", "so 80 to 120 draws elements 80 to 99, then 0 to 20", 1100,
              {"$0-ring": ring_line(100, [(80, 120, v)], 1e-3, 6e-3)}),
        clear,
        Click(r"90 0 1 \\, 10 0 500", "and falls from 0.3 to -0.5", 1100,
              {"$0-ring": ring_line(100, [(90, 110, jump(90, 110, 20))], 5e-4)}),
        clear,
        Click(r"25 0 1 \\, 75 0 500", "26 to 74 rise from -0.35 to 0.15", 1100,
              {"$0-ring": ring_line(100, [(25, 75, jump(25, 75, 50))], 5e-4)}),
        clear,
        Click(r"10 0 1 \\, 30 500 1", "writes the element under the head (30)", 600,
              {"$0-ring": ring_line(100, [(10, 30, v)], 1e-3, 6e-3)}),
        Click(r"50 \\, 80 500", "31 to 49 keep what they held", 600,
              {"$0-ring": ring_line(100, [(10, 30, v), (50, 80, v)], 1e-3, 6e-3)}),
        clear,
        Click(r"-0.25 0 300", "40 (-0.2) and 80 (0.2) are written", 1000,
              {"$0-ring": exactly(100, {40: -0.2, 80: 0.2}, tol=1e-4)}),
    ]
    # The value at 110 stands for element 10 (-0.5): the jump lands on 10.
    wrap[3].checks = {"$0-ring": ring_line(100, [(90, 109, lambda i: 0.3 - 0.8 * (i - 90) / 20),
                                                  (10, 10, lambda i: -0.5)], 5e-4)}
    wrap[5].checks = {"$0-ring": ring_line(100, [(25, 74, lambda i: -0.35 + 0.5 * (i - 25) / 50),
                                                  (75, 75, lambda i: 0.15)], 5e-4)}
    walks.append(Walk("help: wrap-and-pen-up", HELP, "wrap-and-pen-up", ["$0-ring"], wrap))

    # set-two-arrays: one sweep of 3.3 s into $0-x, then 'to $0-y', then back.
    history = {}

    def written(array, least):
        def test(values, what):
            n = sum(1 for x in values if x != 0)
            check(n >= least, f"{what}: only {n} elements of {array} written")
        return test

    def keeps(array, step):
        def test(values, what):
            check(values == history["walk"][step][array],
                  f"{what}: {array} changed after the head moved on")
        return test

    two = [
        Click(r"^#X obj 40 100 bng ", "to $0-x", 3500, {"$0-x": written("$0-x", 95),
                                                       "$0-y": exactly(100, {})}),
        Click(r"^#X obj 140 100 bng ", "to $0-y", 1000, {"$0-y": written("$0-y", 20)}),
        Click(r"^#X obj 40 100 bng ", None, 1000, {"$0-y": keeps("$0-y", 1)}, anytime=True),
    ]
    two[1].checks["$0-x"] = keeps("$0-x", 0)
    walks.append(Walk("help: set-two-arrays", HELP, "set-two-arrays", ["$0-x", "$0-y"], two,
                      not_walked=[r"set \\\$1"]))
    walks[-1].history = history

    # The examples.
    hand = {30: 0.5, **{30 + k: 0.5 - k / 30 for k in range(1, 30)}}
    drawing = [
        Click(r"^#X msg \d+ \d+ 0.5 30;", "the head lands on 30, and nothing shows yet", 100,
              {"$0-hand": exactly(100, {})}),
        Click(r"^#X msg \d+ \d+ -0.5 60;", "then 30 is written (0.5), 31 to 59 ramp down", 100,
              {"$0-hand": ring_line(100, [(30, 59, lambda i: hand[i])], 1e-6)}),
        Click(r"^#X msg \d+ \d+ -1;", "pen up: 60 is written", 100,
              {"$0-hand": ring_line(100, [(30, 59, lambda i: hand[i]), (60, 60, lambda i: -0.5)],
                                    1e-6)}),
        # A slider is moved whenever the user likes.
        Click(r"^#X obj \d+ \d+ vsl ", "what: the value", 100,
              {"$0-hand": ring_line(100, [(30, 59, lambda i: hand[i]), (60, 60, lambda i: -0.5)],
                                    1e-6)}, send="float 0.7", anytime=True),
        Click(r"^#X obj \d+ \d+ hsl ", "drag: the position", 100, send="float 10"),
        Click(r"^#X floatatom 355 ", "or type one", 100,
              {"$0-hand": ring_line(100, [(10, 19, lambda i: 0.7), (30, 59, lambda i: hand[i]),
                                          (60, 60, lambda i: -0.5)], 0.01)}, send="float 20"),
        Click(r"^#X msg \d+ \d+ const 0;", "clear", 50, {"$0-hand": exactly(100, {})}),
    ]
    walks.append(Walk("drawing example", "quillo~-drawing.pd", "top", ["$0-hand"], drawing,
                      not_walked=[r"pd dsp"], columns=(330,)))

    size = 2 * rate

    def peak(lo, hi):
        def test(values, what):
            check(len(values) == size, f"{what}: the loop holds {len(values)} elements, "
                                       f"not 2 s ({size})")
            top = max(abs(x) for x in values)
            full = sum(1 for x in values if x != 0) / size
            check(lo <= top <= hi and (full > 0.99 or hi == 0),
                  f"{what}: peak {top} (expected {lo}..{hi}), {full:.3f} of the loop written")
        return test

    rec = r"^#X obj 420 290 tgl "
    looper = [
        Click(r"^#X msg \d+ \d+ 220;", "what comes in", 50, {"$0-loop": peak(0, 0)}),
        Click(rec, "record", 2000, send="float 1", anytime=True),
        Click(rec, None, 100, {"$0-loop": peak(0.099, 0.1001)}, send="float 0", anytime=True),
        Click(rec, None, 2000, send="float 1", anytime=True),
        Click(rec, None, 100, {"$0-loop": peak(0.198, 0.2002)}, send="float 0", anytime=True),
        Click(r"^#X msg \d+ \d+ 330;", None, 50),
        Click(rec, None, 2000, send="float 1", anytime=True),
        Click(rec, None, 100, {"$0-loop": peak(0.2, 0.3003)}, send="float 0", anytime=True),
        Click(r"^#X msg \d+ \d+ 440;", None, 50),
        Click(r"^#X msg \d+ \d+ overdub 0;", "replace", 50),
        Click(rec, None, 2000, send="float 1", anytime=True),
        Click(rec, None, 100, {"$0-loop": peak(0.099, 0.1001)}, send="float 0", anytime=True),
    ]
    walks.append(Walk("looper example", "quillo~-looper.pd", "top", ["$0-loop"], looper,
                      not_walked=[r"pd dsp", r"overdub 1", r"resize", r"const 0"]))
    return walks


def layouts(source, tmp):
    """The tree's help/ folder, copied (the installed folder's layout is the
    same; the install test opens the examples from an installed folder)."""
    tree = os.path.join(tmp, "help")
    shutil.copytree(os.path.join(source, "help"), tree)
    return {"tree": {HELP: tree, "quillo~-drawing.pd": tree, "quillo~-looper.pd": tree}}


def main():
    parser = argparse.ArgumentParser(description="walks the help patch and the examples")
    parser.add_argument("--source", required=True)
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--rate", type=int, action="append")
    parser.add_argument("--only", help="run the walks whose name holds this")
    args = parser.parse_args()
    rates = args.rate or [44100, 48000]
    with tempfile.TemporaryDirectory(prefix="quillo-walk-") as tmp:
        try:
            where = layouts(args.source, tmp)
            for rate in rates:
                for walk in help_walks(rate):
                    if args.only and args.only not in walk.name:
                        continue
                    run_walk(walk, where["tree"][walk.patch], args.module_dir, rate, tmp)
                    print(f"ok {walk.name} at {rate} Hz")
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1
    print("ok help walk")
    return 0


if __name__ == "__main__":
    sys.exit(main())
