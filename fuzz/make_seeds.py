#!/usr/bin/env python3
"""Writes the fuzzer's hand-made seeds into fuzz/corpus/ (or the folder given): inputs,
each a short scene the engine must get right (strokes, gaps both ways and
across the end, the half-size tie, pen-ups, odd floats, rebinding to smaller
and larger arrays, chain rebuilds, mode changes), in the harness's encoding:

    u8 precision (even: single; odd: double, whose raw positions and values
    are 8 bytes where single's are 4),
    u16 size (0xfff0 + m: 2^23 - 256 + 37 m; 0x7000 + (f << 10) + m, m < 1024: huge,
    f 1: 2^24 - 512 + m, f 2: 2^31 - 1 - m, else 2^23 - 512 + m; else bit 15 set:
    (size & 0x7fff) % 3001, else size & 31), u8 fill,
    then operations, each a byte whose value modulo 8 chooses:
      4 modes (u8: bit 0 interp, bit 1 overdub)
      5 set (u8: slot % 4, bit 7 or an empty slot: a new array, u16 size)
      6 chain rebuild (u8: bit 0 resize the bound array first, u16 size)
      else a block: u8 n, then n samples, each a byte `how` and its operands:
        position (how & 7): 0 f32, 1 u16/4, 2 u8, 3 last+step (how >> 5: i8/2,
                            i8/64, 1+i8/2^16, -1+i8/2^16, i8/256, i8*2, else i8/2),
                            4 last+i8*16,
                            5 special (u8), 6 pen-up, 7 with how >> 5 = 0: last
                            again, else an anchor (how >> 5: 1 the array's
                            size, 2 2^23, 3 2^24, 4 size / 2, 5 2^31,
                            6 size + 2^23, 7 2 size) plus i16/2
        value (how >> 3 & 3): 0 f32, 1 i8, 2 last again, 3 special (u8)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


HUGE = 0xfff0  # codes 0xfff0 + m: arrays of 2^23 - 256 + 37 m elements
NEAR_2_23, NEAR_2_24, NEAR_2_31 = 0, 1, 2  # families of huge arrays
ANCHORS = {"size": 1, "2^23": 2, "2^24": 3, "half": 4, "2^31": 5, "lap+2^23": 6, "2 laps": 7}


class Huge:
    """A huge array's size code: family NEAR_2_23 (2^23 - 512 + m), NEAR_2_24
    (2^24 - 512 + m) or NEAR_2_31 (2^31 - 1 - m), m below 1024."""

    def __init__(self, family, m):
        self.code = 0x7000 | (family << 10) | m

    @staticmethod
    def of(n):
        for family, base in ((NEAR_2_23, 2 ** 23 - 512), (NEAR_2_24, 2 ** 24 - 512)):
            if 0 <= n - base < 1024:
                return Huge(family, n - base)
        assert 0 <= 2 ** 31 - 1 - n < 1024, n
        return Huge(NEAR_2_31, 2 ** 31 - 1 - n)


def size(n):
    if isinstance(n, Huge):
        return struct.pack("<H", n.code)
    if n > 0xffff:
        return size(Huge.of(n))
    if n >= HUGE:
        return struct.pack("<H", n)
    return struct.pack("<H", n if n < 32 else 0x8000 | n)


class Scene:
    """A single-precision input; DoubleScene is the same in double precision."""
    precision = 0
    raw = "<f"

    def __init__(self, array_size, fill=0):
        self.b = bytearray(bytes([self.precision]) + size(array_size) + bytes([fill]))

    def f(self, x):
        return struct.pack(self.raw, x)

    def modes(self, interp, overdub):
        self.b += bytes([4, (1 if interp else 0) | (2 if overdub else 0)])
        return self

    def set(self, slot, new_size=None):
        if new_size is None:
            self.b += bytes([5, slot])
        else:
            self.b += bytes([5, 0x80 | slot]) + size(new_size)
        return self

    def rebuild(self, resize=None):
        if resize is None:
            self.b += bytes([6, 0])
        else:
            self.b += bytes([6, 1]) + size(resize)
        return self

    def block(self, samples):
        """samples: (position, value) pairs; a position of None is a pen-up."""
        self.b += bytes([0, len(samples)])
        for position, value in samples:
            if position is None:
                self.b += bytes([6 | (0 << 3)]) + self.f(value)
            else:
                self.b += bytes([0 | (0 << 3)]) + self.f(position) + self.f(value)
        return self

    def walk(self, start, step_halves, n, value_step):
        """A block that starts at `start` and moves by step_halves/2 per sample."""
        self.b += bytes([0, n, 1 | (1 << 3)]) + struct.pack("<H", int(start * 4)) + bytes([0])
        for k in range(1, n):
            self.b += bytes([3 | (1 << 3), step_halves & 0xff, (k * value_step) & 0xff])
        return self

    def run(self, start, step_kind, b, n):
        """A block that walks from `start` with one of the finer steps, n samples."""
        self.b += bytes([0, n, 0 | (1 << 3)]) + self.f(start) + bytes([7])
        for k in range(1, n):
            self.b += bytes([3 | (1 << 3) | (step_kind << 5), b & 0xff, (k * 5) & 0xff])
        return self

    def near(self, samples):
        """A block of (anchor, offset in halves, value) samples, each position an
        anchor of ANCHORS plus the offset; an anchor of None is a pen-up."""
        self.b += bytes([0, len(samples)])
        for anchor, halves, value in samples:
            if anchor is None:
                self.b += bytes([6]) + self.f(value)
            else:
                self.b += bytes([7 | (ANCHORS[anchor] << 5)]) + struct.pack("<h", halves)
                self.b += self.f(value)
        return self

    def hold(self, position, value, n):
        """A block of n samples on one position, all of one value."""
        self.b += bytes([0, n, 0 | (0 << 3)]) + self.f(position) + self.f(value)
        self.b += bytes([7 | (2 << 3)]) * (n - 1)
        return self


class DoubleScene(Scene):
    precision = 1
    raw = "<d"


INF = float("inf")
NAN = float("nan")
BELOW_HALF = 0.5 - 2.0 ** -54  # the largest double below 0.5

# Element 1 of 5 in overdub gets a commit, a ramp value and a commit whose sum
# in single precision reaches the largest float on a tie and rounds to
# infinity, where the ramp in double stays below it; the last commit brings a
# finite sum down to 3.40165e38, and the engine's infinity stays.
PAST_LARGEST = [(1, 3 * 2.0 ** 126 - 2.0 ** 104), (0, -(2.0 ** 80)), (2, 2.0 ** 127 + 2.0 ** 104),
                (1, -1.17e35), (None, 0)]
P23 = 2 ** 23


def run_to_the_bound(e, n):
    """A block of n samples: a run up to e - 1, then e - 0.5 and e, then pen-ups."""
    lead = [(e - 14 + k, k + 1) for k in range(14)] + [(e - 0.5, 15), (e, 16)]
    return lead + [(None, 0)] * (n - len(lead))


scenes = {
    "road_of_one_block": Scene(8).block([(0, 1), (1, 2), (3, 3), (None, 4)]),
    "held_overdub_across_blocks": Scene(10, 1).modes(False, True)
        .block([(2, 2), (2, 2)]).block([(6, 9), (None, 0)]),
    "half_size_tie_and_wraps": Scene(16).block(
        [(0, 0), (8, 1), (0, 0), (12, 1), (3, 0), (15, 1), (2, 0), (None, 0)]),
    "uneven_wrap_odd_size": Scene(11).block([(0, 0), (6, 1), (1, 2), (7, 3), (None, 0)]),
    "tiny_rings": Scene(1).block([(0, 1), (5, 2), (None, 0)]).set(1, 2)
        .block([(0, 1), (1, 2), (0, 3)]).set(2, 3).block([(0, 1), (2, 2), (None, 0)]),
    "empty_array_and_empty_blocks": Scene(0).block([(3, 1), (None, 0)]).block([])
        .set(1, 5).block([]).block([(4, 1), (None, 0)]),
    "rounding_edges": Scene(16).block(
        [(0.49999997, 1), (None, 0), (0.5, 2), (None, 0), (15.5, 3), (16.49, 4), (16.5, 5),
         (31.5, 6), (1000, 7), (-0.0, 8), (None, 0)]),
    "non_finite": Scene(1000).block(
        [(NAN, 1), (INF, 2), (2.0 ** 31, 3), (1e20, INF), (2.0 ** 31 - 128, NAN),
         (3, -INF), (7, 1), (-INF, 0)]),
    "set_smaller_with_pending": Scene(600).block([(500, 1), (510, 2)]).set(1, 20)
        .block([(3, 1), (None, 0)]).set(0).block([(590, 1)]).set(1).block([]),
    "rebuild_drops_pending": Scene(40).block([(5, 1), (6, 2)]).rebuild()
        .block([(20, 3), (30, 4), (None, 0)]).rebuild(resize=12).block([(2, 1), (11, 2)]),
    "mode_changes_mid_stroke": Scene(64, 1).block([(0, 1), (10, 2)]).modes(False, True)
        .block([(20, 3), (50, 4)]).modes(True, True).block([(60, 5), (2, 6)])
        .modes(False, False).block([(30, 7), (None, 0)]),
    "long_walks": Scene(2999, 3).walk(0, 3, 200, 1).walk(10, -7, 200, 3)
        .modes(True, True).walk(2900, 40, 120, 5),
    "runs_on_rounding_edges": Scene(300).run(10.5, 2, 0, 64).run(40.49999, 2, 1, 64)
        .modes(False, True).run(250.5, 3, 0, 64).run(8388600.5, 2, -1, 64)
        .modes(True, False).run(3.0, 1, 63, 128).run(100.25, 4, 100, 64),
    # 8388907 elements: runs above 2^23 - 256, where half-way points are not exact.
    "runs_near_two_to_the_23": Scene(HUGE + 15).run(8388500.5, 2, 0, 64).run(8388560.0, 2, 1, 128)
        .modes(False, True).run(8388700.0, 2, 0, 64).run(8388900.0, 3, 0, 64)
        .block([(8388600.5, 1), (8388601.5, 2), (None, 0)]),
    "overdub_ramps_past_the_largest_float": Scene(5).modes(True, True).block(PAST_LARGEST)
        .block(PAST_LARGEST),
    # The run bound at 2^23: the tie e - 0.5 right before e = 2^23, after a
    # run from less than a block below.
    "run_bound_at_two_to_the_23": Scene(P23 + 64).block(run_to_the_bound(P23, 64))
        .block(run_to_the_bound(P23 + 8, 32)).modes(False, True).block(run_to_the_bound(P23, 16)),
    "anchored_near_two_to_the_23": Scene(P23 - 100).near(
        [("2^23", -60 + 2 * k, k) for k in range(20)] + [("2^23", -21, 5), ("2^23", -20, 6),
                                                       ("size", -3, 1), ("size", 4, 2),
                                                       (None, None, 0)])
        .modes(False, False).near([("lap+2^23", k, k) for k in range(-8, 8)] + [(None, None, 0)]),
    # Above 2^24 odd elements are no floats: runs go by twos, ramps fill between.
    "runs_across_two_to_the_24": Scene(2 ** 24 + 64).near(
        [("2^24", 2 * k, k) for k in range(-24, 24)] + [("size", -2, 3), ("size", 6, 4),
                                                      (None, None, 0)])
        .modes(True, True).near([("2^24", 4 * k - 1, k) for k in range(-8, 12)]
                                + [(None, None, 0)]),
    # The largest array: positions near its end in float are 128 apart;
    # 2^31 and above land on element 2^31 mod (2^31 - 1) = 1.
    "end_of_the_largest_array": Scene(2 ** 31 - 1).block(
        [(2147483520.0, 1), (2147483392.0, 2), (2147483648.0, 3), (0, 4), (2147483520.0, 5),
         (None, 0)])
        .near([("size", -20 + 2 * k, k) for k in range(16)] + [("2^31", 0, 9), (None, None, 0)]),
    "big_jumps_large_array": Scene(3000, 2).block(
        [(0, 0), (1499, 1), (1500, 2), (3001, 3), (1, 4), (1502, 5), (None, 0)]),
    # Double precision: the same scenes where they carry over, and what only a double holds.
    "double_road_of_one_block": DoubleScene(8).block([(0, 1), (1, 2), (3, 3), (None, 4)]),
    "double_half_size_tie_and_wraps": DoubleScene(16).block(
        [(0, 0), (8, 1), (0, 0), (12, 1), (3, 0), (15, 1), (2, 0), (None, 0)]),
    "double_rounding_edges": DoubleScene(16).block(
        [(BELOW_HALF, 1), (None, 0), (0.5, 2), (None, 0), (1.5 - 2.0 ** -52, 3), (1.5, 4),
         (15.5 - 2.0 ** -49, 5), (15.5, 6), (-0.0, 7), (-(2.0 ** -1074), 8), (3, 9), (None, 0)]),
    "double_near_two_to_the_31": DoubleScene(1000).block(
        [(2.0 ** 31 - 0.5 - 2.0 ** -22, 1), (2.0 ** 31 - 0.5, 2), (2.0 ** 31 - 2.0 ** -22, 3),
         (2.0 ** 31, 4), (2.0 ** 31 + 2.0 ** -21, 5), (INF, 6), (NAN, 7), (-INF, 0)]),
    "double_halves_no_float_holds": DoubleScene(3000).block(
        [(16777216.5, 1), (16777217.5, 2), (2.0 ** 52 - 0.5, 3), (8388608.5, 4),
         (33554432.5, 5), (None, 0)]),
    "double_long_hold_sum": DoubleScene(64).hold(5, 1e8 + 1, 255).hold(5, 0.1, 255)
        .hold(5, 1e-300, 200).block([(6, 1), (None, 0)]),
    "double_runs_near_two_to_the_23": DoubleScene(HUGE + 15).run(8388600.5, 2, 0, 64)
        .run(8388607.5, 2, 1, 128).modes(False, True).run(8388700.0, 2, 0, 64)
        .block([(8388608.5, 1), (8388609.5, 2), (None, 0)]),
    "double_end_of_the_largest_array": DoubleScene(2 ** 31 - 1).near(
        [("size", -20 + 2 * k, k) for k in range(16)] + [("size", 1, 3), ("2^31", 3, 9),
                                                       ("size", -1, 2), (None, None, 0)])
        .modes(True, True).near([("half", k, k) for k in range(-6, 6)] + [("size", -5, 1),
                                                                        ("half", 0, 2),
                                                                        (None, None, 0)]),
    "double_runs_across_two_to_the_24": DoubleScene(2 ** 24 + 100).near(
        [("2^24", k, k) for k in range(-30, 30)] + [(None, None, 0)])
        .set(1, 2 ** 23 + 3).near([("2^23", k, k) for k in range(-20, 20)] + [(None, None, 0)]),
    "double_mode_changes_and_set": DoubleScene(64, 1).block([(0, 1), (10, 2)])
        .modes(False, True).block([(20, 3), (50, 4)]).set(1, 20).block([(3, 1), (17, 2)])
        .rebuild(resize=12).block([(2, 1), (11, 2), (None, 0)]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, scene in scenes.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(scene.b))


if __name__ == "__main__":
    main()
