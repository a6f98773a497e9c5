#!/usr/bin/env python3
"""Soak: many quillo~ objects writing into several arrays in headless Pd for
a long run of audio, with seeded random messages between blocks ("interp",
"overdub", "set" to other arrays, resizes of arrays, DSP restarts, redraws),
then every array held against the reference model replaying the same inputs
and messages (soak_reference), and no console line but the expected ones.

    soak.py --module-dir DIR --reference TOOL [--precision 32|64] [--pd PD]
            [--seconds S] [--seed N] [--keep DIR]

In single precision (Pd) the inputs and the arrays read back are 32-bit
float WAV files; in double precision (pd64, --precision 64, with the module
built for it) 64-bit ones, and the inputs hold positions and values that no
float holds. QUILLO_SOAK_LONG=1 (or --long) runs the long form (5 minutes of
audio), QUILLO_SOAK_SECONDS any length; the default is a short form of 25 s.
Exit status 0 when Pd ran clean and the arrays agree with the model.

Each object plays its own pair of exact input tables (values, positions) in a
loop: [tabplay~] restarted by [metro L 1 samp] every L samples, L a multiple
of the block, so block b plays samples 64 * (b mod L/64) onward. The messages
come at run time from events.txt, read into a [text define] and played by
one [text sequence -g -w wait -t 1 samp]: a line "wait N" waits N samples,
any other goes to the receiver it names. The messages of block k
go out at sample 64k+32: in batch mode, clocks due before a tick's end run
before that tick's DSP block, so they land before block k. At 44.1 kHz a
sample is a whole number of Pd's time units, so these times are exact. The
patch is the same few hundred objects whatever the length of the run.
"""

import argparse
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RATE = 44100
BLOCK = 64


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillo_project import BANNER, VERSION  # noqa: E402


SHORT_SECONDS = 25
LONG_SECONDS = 300


def write_float_wav(path, values, bytes_per_sample=4):
    data = struct.pack("<%d%s" % (len(values), "f" if bytes_per_sample == 4 else "d"), *values)
    fmt = struct.pack("<HHIIHH", 3, 1, RATE, RATE * bytes_per_sample, bytes_per_sample,
                      8 * bytes_per_sample)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<II", 4, len(values))
            + b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ------------------------------------------------------------- the inputs

SPECIAL_POSITIONS = [float("nan"), float("inf"), 2.0 ** 31, 2.0 ** 31 - 128, 1e20, -0.0,
                     0.49999997, 0.5, 1.5, 2.5, 15.5, 16.49, 16.5, 1000.0]
PEN_UPS = [-1.0, -0.25, -0.5, -1e30, float("-inf"), -1e-30]
SPEEDS = [0.0, 0.05, 0.3, 0.5, 0.999, 1.0, 1.5, 2.0, 3.0, 7.0, 17.0, 63.0, 250.0, 1400.0]


def input_tables(rng, length, extreme_values, precision):
    """Positions and values for one object's loop of `length` samples, as
    samples of the precision (32: floats; 64: doubles)."""
    positions, values = [], []
    while len(positions) < length:
        kind = rng.choices(["stroke", "penup", "scatter", "special", "hold"],
                           [55, 15, 10, 5, 15])[0]
        if kind == "stroke":
            n = rng.randint(16, 1500)
            start = rng.uniform(0, 3200)
            speed = rng.choice(SPEEDS) * rng.choice([1, -1])
            pos = [start + speed * t for t in range(n)]
        elif kind == "penup":
            n = rng.randint(1, 400)
            pos = [rng.choice(PEN_UPS)] * n
        elif kind == "scatter":
            n = rng.randint(1, 64)
            pos = [rng.uniform(0, 4000) for _ in range(n)]
        elif kind == "special":
            n = rng.randint(1, 8)
            pos = [rng.choice(SPECIAL_POSITIONS) for _ in range(n)]
            if precision == 64:
                # Just beside halves, where only a double tells the sides apart.
                pos = [p + rng.choice([0.0, 2.0 ** -40, -(2.0 ** -40)]) for p in pos]
        else:
            n = rng.randint(50, 3000)
            centre = rng.randint(0, 3000)
            pos = [centre + rng.uniform(-0.49, 0.49) for _ in range(n)]
        shape = rng.choice(["constant", "ramp", "noise", "loud"])
        if shape == "constant":
            c = rng.uniform(-1, 1)
            val = [c] * n
        elif shape == "ramp":
            a, b = rng.uniform(-1, 1), rng.uniform(-1, 1)
            val = [a + (b - a) * t / n for t in range(n)]
        elif shape == "noise":
            val = [rng.uniform(-1, 1) for _ in range(n)]
        else:
            val = [rng.uniform(-1000, 1000) for _ in range(n)]
        positions += pos
        values += val
    positions, values = positions[:length], values[:length]
    if extreme_values:
        for _ in range(3):
            values[rng.randrange(length)] = rng.choice(
                [float("inf"), float("-inf"), float("nan"), 3e38, -3e38])
    if precision == 64:
        return positions, values
    return [f32(p) for p in positions], [f32(v) for v in values]


# ------------------------------------------------------------- the plan

class Plan:
    def __init__(self, seed, seconds, precision=32, n_arrays=8, n_objects=24):
        rng = random.Random(seed)
        self.precision = precision
        self.bytes = precision // 8
        self.blocks = int(seconds * RATE) // BLOCK
        # Rings of 1 and 3 elements never fill; the others cover short and long gaps.
        sizes = [1, 3, 8, 64, 2048, 3000] + [rng.randint(2, 3000) for _ in range(n_arrays)]
        self.arrays = [("soak_a%d" % a, sizes[a]) for a in range(n_arrays)]
        self.objects = []
        for k in range(n_objects):
            loop_blocks = rng.randint(150, 700)
            self.objects.append({
                "array": rng.choice(self.arrays)[0],
                "loop_blocks": loop_blocks,
                "tables": input_tables(rng, loop_blocks * BLOCK, extreme_values=(k % 5 == 4),
                                       precision=precision),
            })
        self.events = self._events(rng, seconds)
        # The arrays are read back every few seconds of audio and at the end,
        # so that a message that lands a block early or late shows before
        # later writes cover its traces.
        step = max(1, int(2.5 * RATE) // BLOCK)
        self.checkpoints = list(range(step, self.blocks, step)) + [self.blocks]

    def _events(self, rng, seconds):
        sizes = {name: size for name, size in self.arrays}
        names = [name for name, _ in self.arrays]
        per_block = {}
        for _ in range(int(seconds * 12)):
            block = rng.randrange(1, self.blocks)
            kind = rng.choices(["set", "interp", "overdub", "resize", "restart", "bang"],
                               [30, 15, 15, 15, 8, 5])[0]
            k = rng.randrange(len(self.objects))
            if kind == "set":
                event = ("set", str(k), rng.choice(names))
            elif kind in ("interp", "overdub"):
                event = (kind, str(k), rng.choice(["0", "1", "0", "1", "0.5", "1.5", "-0.5"]))
            elif kind == "resize":
                event = ("resize", rng.choice(names), None)
            elif kind == "restart":
                event = ("restart",)
            else:
                event = ("bang", str(k))
            per_block.setdefault(block, []).append(event)
        # Sizes are chosen in block order, so that each resize changes the size.
        events = []
        for block in sorted(per_block):
            for event in per_block[block]:
                if event[0] == "resize":
                    name = event[1]
                    new = sizes[name]
                    while max(new, 1) == sizes[name]:
                        new = rng.choice([0, 1, 2, 3, rng.randint(4, 40)]) if rng.random() < 0.3 \
                            else rng.randint(41, 3000)
                    sizes[name] = max(new, 1)
                    event = ("resize", name, str(new))
                events.append((block, event))
        return events

    def write(self, folder):
        lines = ["quillo-soak 2", "precision %d" % self.precision, "blocks %d" % self.blocks,
                 "block_size %d" % BLOCK, "arrays %d" % len(self.arrays)]
        lines += ["%s %d" % a for a in self.arrays]
        lines.append("objects %d" % len(self.objects))
        for k, o in enumerate(self.objects):
            positions, values = o["tables"]
            write_float_wav(os.path.join(folder, "in_v%d.wav" % k), values, self.bytes)
            write_float_wav(os.path.join(folder, "in_p%d.wav" % k), positions, self.bytes)
            lines.append("%s %d in_v%d.wav in_p%d.wav" % (o["array"], o["loop_blocks"], k, k))
        lines.append("events %d" % len(self.events))
        for block, event in self.events:
            lines.append("%d %s" % (block, " ".join(event)))
        lines.append("checkpoints %d %s" % (len(self.checkpoints),
                                            " ".join(str(c) for c in self.checkpoints)))
        with open(os.path.join(folder, "plan.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(folder, "events.txt"), "w") as f:
            f.write(self.sequence())
        with open(os.path.join(folder, "soak.pd"), "w") as f:
            f.write(self.patch())

    def messages(self, event):
        """The messages of an event, each as (receiver, message)."""
        if event[0] == "restart":
            return [("pd", "dsp 0"), ("pd", "dsp 1")]
        if event[0] == "resize":
            return [(event[1], "resize %s" % event[2])]
        if event[0] == "bang":
            return [("soak_q%s" % event[1], "bang")]
        return [("soak_q%s" % event[1], "%s %s" % (event[0], event[2]))]

    def sequence(self):
        """events.txt: every message with its time in samples, as waits
        between them. Checkpoints land before the messages of their block
        (a quarter block earlier), the last one after the last block; then Pd
        quits."""
        timed = []
        for block, event in self.events:
            for receiver, message in self.messages(event):
                timed.append((block * BLOCK + BLOCK // 2, receiver, message))
        for block in self.checkpoints:
            for name, _ in self.arrays:
                timed.append((block * BLOCK + BLOCK // 4, "soak_sf", "write -bytes %d out_%s_%d.wav %s"
                              % (self.bytes, name, block, name)))
        timed.append((self.blocks * BLOCK + BLOCK // 2, "pd", "quit"))
        timed.sort(key=lambda t: t[0])  # stable: the plan's order within a time
        lines, now = [], 0
        for at, receiver, message in timed:
            if at > now:
                lines.append("wait %d;" % (at - now))
            lines.append("%s %s;" % (receiver, message))
            now = at
        return "\n".join(lines) + "\n"

    def patch(self):
        lines = ["#N canvas 0 0 900 700 10;"]
        connections = []

        def obj(text, kind="obj"):
            lines.append("#X %s %d %d %s;" % (kind, 10 + (len(lines) % 8) * 110,
                                              10 + (len(lines) // 8) * 25, text))
            return len(lines) - 2

        def connect(a, outlet, b, inlet):
            connections.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

        loadbang = obj("loadbang")
        # Right to left: the tables, then the events, then the sequence starts.
        order = obj("t b b b")
        soundfiler = obj("soundfiler")
        checkpoints = obj("r soak_sf")
        events = obj("text define soak_events")
        read_events = obj("read events.txt", "msg")
        sequence = obj("text sequence soak_events -g -w wait -t 1 samp")
        start = obj("line 0 \\, auto", "msg")
        connect(loadbang, 0, order, 0)
        connect(checkpoints, 0, soundfiler, 0)
        connect(order, 1, read_events, 0)
        connect(read_events, 0, events, 0)
        connect(order, 0, start, 0)
        connect(start, 0, sequence, 0)
        for name, size in self.arrays:
            obj("array define %s %d" % (name, size))
        reads = []
        for k, o in enumerate(self.objects):
            length = o["loop_blocks"] * BLOCK
            obj("array define soak_in_v%d %d" % (k, length))
            obj("array define soak_in_p%d %d" % (k, length))
            reads += ["read in_v%d.wav soak_in_v%d" % (k, k), "read in_p%d.wav soak_in_p%d" % (k, k)]
        read = obj(" \\, ".join(reads), "msg")
        connect(order, 2, read, 0)
        connect(read, 0, soundfiler, 0)
        # Created in this order, the objects run in reverse creation order.
        for k, o in enumerate(self.objects):
            metro = obj("metro %d 1 samp" % (o["loop_blocks"] * BLOCK))
            play_v = obj("tabplay~ soak_in_v%d" % k)
            play_p = obj("tabplay~ soak_in_p%d" % k)
            head = obj("quillo~ %s" % o["array"])
            receive = obj("r soak_q%d" % k)
            connect(loadbang, 0, metro, 0)
            connect(metro, 0, play_v, 0)
            connect(metro, 0, play_p, 0)
            connect(play_v, 0, head, 0)
            connect(play_p, 0, head, 1)
            connect(receive, 0, head, 0)
        return "\n".join(lines + connections) + "\n"


# ------------------------------------------------------------- the run

# A memory checker's own lines ("==123== ..."); its findings show in the exit status.
CHECKER_LINE = re.compile(r"^(==|--)\d+(==|--)")


def expected_line(line):
    if line == BANNER:
        return True
    # [soundfiler] reports the peak of each float array it writes.
    return line.startswith("out_") and ": biggest amplitude = " in line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--reference", required=True, help="the soak_reference program")
    parser.add_argument("--pd", default=os.environ.get("QUILLO_PD") or "pd",
                        help="the command line that runs Pd, e.g. a memory checker and pd "
                             "(default: QUILLO_PD, else pd); pd64 for --precision 64")
    parser.add_argument("--precision", type=int, choices=(32, 64), default=32,
                        help="the float size of that Pd and of the module")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--keep", help="write the run into this folder and keep it")
    args = parser.parse_args()

    long_form = args.long or os.environ.get("QUILLO_SOAK_LONG", "") not in ("", "0")
    seconds = args.seconds or float(os.environ.get("QUILLO_SOAK_SECONDS", "0")) or \
        (LONG_SECONDS if long_form else SHORT_SECONDS)
    folder = args.keep or tempfile.mkdtemp(prefix="quillo-soak-")
    os.makedirs(folder, exist_ok=True)
    failed = True
    try:
        started = time.time()
        plan = Plan(args.seed, seconds, args.precision)
        plan.write(folder)
        cmd = shlex.split(args.pd) + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-nostdpath", "-batch",
               "-stderr", "-r", str(RATE), "-path", os.path.abspath(args.module_dir),
               "-open", "soak.pd", "-send", "pd dsp 1"]
        ran = time.time()
        proc = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=max(600, seconds * 4))
        pd_seconds = time.time() - ran
        console = [line for line in proc.stdout.decode("utf-8", "replace").splitlines()
                   if not CHECKER_LINE.match(line)]
        unexpected = [line for line in console if not expected_line(line)]
        print("soak: %d-bit, seed %d, %g s of audio (%d blocks) in %.1f s of Pd, plan made in "
              "%.1f s" % (args.precision, args.seed, seconds, plan.blocks, pd_seconds,
                          ran - started))
        failed = False
        if proc.returncode != 0:
            print("soak: Pd exited with status %d" % proc.returncode)
            failed = True
        if BANNER not in console:
            print("soak: the module did not load")
            failed = True
        if unexpected:
            print("soak: unexpected console lines:")
            print("\n".join("  " + line for line in unexpected[:30]))
            failed = True
        if not failed:
            checked = time.time()
            check = subprocess.run([args.reference, folder])
            failed = check.returncode != 0
            print("soak: checked in %.1f s" % (time.time() - checked))
        if failed:
            print("soak: FAILED (run kept in %s)" % folder)
            return 1
        print("soak: clean")
        return 0
    finally:
        if not args.keep and not failed:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
