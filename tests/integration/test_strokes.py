"""Strokes written by real signals: commit on leaving an element, averaging,
pen-up, strokes across blocks, the left inlet's float, chain rebuilds and the
"interp" / "overdub" values."""

import unittest

from pdfixture import BANNER, BLOCK, Patch, PdTestCase

NAN, INF = float("nan"), float("inf")
IDLE = [-1] * (BLOCK - 2)  # pen-up samples that bring a stroke to the end of block 0


class Strokes(PdTestCase):
    def test_stroke_table(self):
        # (what, array before, messages at block 0, positions, values, array after)
        rows = [
            ("worked example", [0] * 8, [], [0, 1, 3, -1], [1, 2, 3, 4],
             [1, 2, 2.5, 3, 0, 0, 0, 0]),
            ("overdub adds every write", [10] * 8, ["overdub 1"], [0, 1, 3, -1], [1, 2, 3, 4],
             [11, 12, 12.5, 13, 10, 10, 10, 10]),
            ("held fill", [0] * 8, ["interp 0"], [0, 1, 3, -1], [1, 2, 3, 4],
             [1, 2, 2, 3, 0, 0, 0, 0]),
            ("a pen-up ends the stroke, the next position starts afresh", [0] * 8, [],
             [0, 1, 3, -1, -1, 6, 6, -1], [1, 2, 3, 4, 5, 6, 7, 8],
             [1, 2, 2.5, 3, 0, 0, 6.5, 0]),
            ("samples on one element are averaged, rounding half up", [0] * 8, [],
             [3, 3, 3.2, 2.6, 5, -1], [2, 2, 1, 2, 9, 0],
             [0, 0, 0, 1.75, 5.375, 9, 0, 0]),
            ("0.49999997 rounds down, 1.5 up", [0] * 8, [],
             [0.49999997, 1.5, -1], [1, 2, 0], [1, 1.5, 2, 0, 0, 0, 0, 0]),
            ("positions reduce modulo the size, a pen-up's value is unused", [0] * 8, [],
             [17.5, -1, 1000, -1], [4, 123, 5, 0], [5, 0, 4, 0, 0, 0, 0, 0]),
            ("a NaN position lands on 2^31 mod size", [0] * 10, [],
             [NAN, -1], [-INF], [0] * 8 + [-INF, 0]),
            ("so does an infinite one; a NaN value passes", [0] * 10, [],
             [INF, -1], [NAN], [0] * 8 + [NAN, 0]),
            ("a stroke runs on across blocks", [0] * 8, [],
             IDLE + [2, 2, 2, 6, -1], IDLE + [1, 2, 3, 4, 0],
             [0, 0, 2, 2.5, 3, 3.5, 4, 0]),
        ]
        p = Patch()
        for n, (what, before, messages, positions, values, _) in enumerate(rows):
            p.array("s%d" % n, len(before), before)
            q = p.quillo("s%d" % n, values=values, positions=positions)
            for m in messages:
                p.at(0, q, m)
        r = p.run(blocks=2)
        self.assertEqual(r.console, [BANNER])
        for n, (what, _, _, _, _, after) in enumerate(rows):
            with self.subTest(what):
                self.assertArrayEqual(r.arrays["s%d" % n], after, what)

    def test_float_at_left_inlet_is_a_constant_signal(self):
        # The float holds for whole blocks until the next one arrives.
        p = Patch()
        p.array("c", 8)
        q = p.quillo("c", positions=[0] * BLOCK + [2, 3, 3, 4, -1] + [-1] * (BLOCK - 5) + [6, -1])
        p.at(0, q, "3")
        p.at(1, q, "-2")
        p.at(2, q, "0.25")
        r = p.run(blocks=3)
        self.assertArrayEqual(r.arrays["c"], [3, 0.5, -2, -2, -2, 0, 0.25, 0])

    def test_dsp_restart_drops_the_pending_element(self):
        # Element 2 is pending (value 5) when the chain is rebuilt before
        # block 1: it is never written, and the next position starts a new
        # stroke that no fill joins to it.
        p = Patch()
        p.array("d", 8, [-9] * 8)
        p.quillo("d", values=[5] * BLOCK + [1, 1, 1], positions=[2] * BLOCK + [5, 6, -1])
        p.at(1, "pd dsp 0")
        p.at(1, "pd dsp 1")
        r = p.run(blocks=2)
        self.assertArrayEqual(r.arrays["d"], [-9, -9, -9, -9, -9, 1, 1, -9])
        self.assertEqual(r.console, [BANNER])

    def test_flag_values(self):
        # Each row sets a flag by messages; the stroke 0 -> 3 over an array of
        # 10s then shows the mode: the ramp 1, 2, 3 or the held 1, 1, 1 between
        # the commits 1 and 4, set or added.
        ramp, held = [1, 2, 3, 4], [1, 1, 1, 4]
        add_ramp, add_held = [11, 12, 13, 14], [11, 11, 11, 14]
        rows = [
            (["interp 0.9"], held, []),
            (["interp -0.5"], held, []),
            (["interp 0", "interp 1.5"], ramp, []),
            (["interp 2"], ramp, ["wrong interpolation type"]),
            (["interp 0", "interp 2"], held, ["wrong interpolation type"]),
            (["interp 0", "interp -1"], held, ["wrong interpolation type"]),
            (["interp 0", "interp 1e+10"], held, ["wrong interpolation type"]),
            (["overdub 1", "overdub 0.9"], ramp, []),
            (["overdub 1", "overdub -0.5"], ramp, []),
            (["overdub 1.5"], add_ramp, []),
            (["overdub 2"], ramp, ["wrong overdubbing type"]),
            (["overdub 1", "overdub -1"], add_ramp, ["wrong overdubbing type"]),
            (["overdub 1", "overdub 2"], add_ramp, ["wrong overdubbing type"]),
            (["overdub 1", "interp 0", "overdub -3e+09"], add_held, ["wrong overdubbing type"]),
        ]
        p = Patch()
        positions = p.signal([0, 3, -1], pad=-1)
        values = p.signal([1, 4, 0])
        for n, (messages, _, _) in enumerate(rows):
            p.array("f%d" % n, 6, [10] * 6)
            q = p.obj("quillo~ f%d" % n)
            p.connect(values, 0, q, 0)
            p.connect(positions, 0, q, 1)
            for m in messages:
                p.at(0, q, m)
        r = p.run(blocks=1)
        self.assertEqual(r.errors, [e for _, _, errors in rows for e in errors])
        for n, (messages, expected, _) in enumerate(rows):
            with self.subTest(messages=messages):
                self.assertArrayEqual(r.arrays["f%d" % n], expected + [10, 10], str(messages))


if __name__ == "__main__":
    unittest.main()
