"""Gap fills in real Pd: a fast head crossing the end of the array in every
mode, the half-size rule, and mode changes taking effect at a block boundary."""

import unittest

from pdfixture import BANNER, BLOCK, Patch, PdTestCase

# Ramp values with a non-integer step are compared within TOL: a few units of
# single-precision resolution at the magnitudes used (up to 13).
TOL = 4e-6


class CrossingTheEnd(PdTestCase):
    # A head jumping five elements per sample through an array of 16 (half
    # size 8) visits every element once: forward it wraps from 14 to 3
    # (filling 15, 0, 1, 2), backward from 1 to 12 (filling 0, 15, 14, 13).
    FORWARD = dict(positions=[9, 14, 19, 24], values=[0, 5, 10, 15])
    FORWARD_RAMP = [7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6]
    FORWARD_HELD = [5, 5, 5, 10, 10, 10, 10, 10, 15, 0, 0, 0, 0, 0, 5, 5]
    BACKWARD = dict(positions=[22, 17, 12, 7], values=[0, 1, 2, 3])
    BACKWARD_RAMP = [1.2, 1, 0.8, 0.6, 0.4, 0.2, 0, 3, 2.8, 2.6, 2.4, 2.2, 2, 1.8, 1.6, 1.4]
    BACKWARD_HELD = [1, 1, 0, 0, 0, 0, 0, 3, 2, 2, 2, 2, 2, 1, 1, 1]

    def test_fast_head_in_every_mode(self):
        # (what, head, messages, expected array, tolerance)
        rows = []
        for name, head, ramp, held, tol in (
                ("forward", self.FORWARD, self.FORWARD_RAMP, self.FORWARD_HELD, 0),
                ("backward", self.BACKWARD, self.BACKWARD_RAMP, self.BACKWARD_HELD, TOL)):
            rows += [
                (name + " ramp", head, [], ramp, tol),
                (name + " held", head, ["interp 0"], held, 0),
                # Overdub adds exactly what replacing would have set.
                (name + " ramp added", head, ["overdub 1"], [10 + x for x in ramp], tol),
                (name + " held added", head, ["interp 0", "overdub 1"], [10 + x for x in held], 0),
            ]
        self._check(rows)

    def test_half_size_rule(self):
        rows = [
            # Even size 16: a jump of exactly 8 goes straight both ways.
            ("tie goes straight", dict(positions=[0, 8, 16], values=[0, 8, 16]), [],
             [16, 15, 14, 13, 12, 11, 10, 9, 8] + [0] * 7, 0),
            # Neighbours across the end: nothing is filled.
            ("neighbours across the end", dict(positions=[15, 16], values=[1, 2]), [],
             [2] + [0] * 14 + [1], 0),
        ]
        self._check(rows)
        # Odd size 15 (half size 7): a jump of 8 wraps backward over 14 to 9.
        p = Patch()
        p.array("odd", 15)
        p.quillo("odd", positions=[0, 8], values=[0, 7])
        r = p.run(blocks=1)
        self.assertArrayEqual(r.arrays["odd"], [0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 5, 4, 3, 2, 1])

    def _check(self, rows):
        p = Patch()
        for n, (_, head, messages, expected, _) in enumerate(rows):
            initial = 10 if "overdub 1" in messages else 0
            p.array("x%d" % n, len(expected), [initial] * len(expected))
            q = p.quillo("x%d" % n, **head)
            for m in messages:
                p.at(0, q, m)
        r = p.run(blocks=1)
        self.assertEqual(r.console, [BANNER])
        for n, (what, _, _, expected, tol) in enumerate(rows):
            with self.subTest(what):
                if tol:
                    self.assertArrayClose(r.arrays["x%d" % n], expected, tol, what)
                else:
                    self.assertArrayEqual(r.arrays["x%d" % n], expected, what)


class ModeChangeAtBlockBoundary(PdTestCase):
    def test_pending_element_committed_in_the_new_mode(self):
        # Block 0 ends with the stroke 0 -> 2 (element 1 filled, element 2
        # pending with 4); a message before block 1 changes the mode; the first
        # sample of block 1 moves to 6 (value 8): element 2 is committed and
        # 3, 4, 5 filled in the new mode; a pen-up then writes 8 at element 6.
        idle = [-1] * (BLOCK - 2)
        positions = idle + [0, 2, 6]
        values = idle + [2, 4, 8]
        rest = [100] * 9
        # (before block 0, before block 1, elements 0 to 6 afterwards)
        rows = [
            ([], [], [2, 3, 4, 5, 6, 7, 8]),
            ([], ["interp 0"], [2, 3, 4, 4, 4, 4, 8]),
            (["interp 0"], ["interp 1"], [2, 2, 4, 5, 6, 7, 8]),
            ([], ["overdub 1"], [2, 3, 104, 105, 106, 107, 108]),
            (["overdub 1"], ["overdub 0"], [102, 103, 4, 5, 6, 7, 8]),
            (["interp 0", "overdub 1"], ["interp 1", "overdub 0"], [102, 102, 4, 5, 6, 7, 8]),
        ]
        p = Patch()
        for n, (first, second, _) in enumerate(rows):
            p.array("m%d" % n, 16, [100] * 16)
            q = p.quillo("m%d" % n, positions=positions, values=values)
            for m in first:
                p.at(0, q, m)
            for m in second:
                p.at(1, q, m)
        r = p.run(blocks=2)
        self.assertEqual(r.console, [BANNER])
        for n, (first, second, expected) in enumerate(rows):
            with self.subTest(before=first, after=second):
                self.assertArrayEqual(r.arrays["m%d" % n], expected + rest)


if __name__ == "__main__":
    unittest.main()
