"""Numbers at the host's precision: positions, sums, averages and ramps are
t_sample, single precision in Pd and double in pd64. Each row holds what Pd
and what pd64 must write for the same inputs, which pd64 receives unrounded
(64-bit WAV files) and Pd rounded to float: positions just below a half, a
half beyond float's reach, positions near 2^31, a long hold of 0.1 and a ramp
in thirds. A double-precision Pd that computed anything in float fails here."""

import unittest

from pdfixture import BANNER, BLOCK, FLOATSIZE, Patch, PdTestCase, f32

BELOW_HALF = 0.5 - 2.0 ** -54          # the largest double below 0.5
BELOW_2_5 = 2.5 - 2.0 ** -51           # the largest double below 2.5
HALF_PAST_2_24 = 2.0 ** 24 + 0.5       # floats cannot hold it
BELOW_2_31 = 2147483647.4              # float rounds it up to 2^31
HALF_BELOW_2_31 = 2147483647.5         # rounds half up to 2^31 in double too
SIZE = 10
LANDING = 2 ** 31 % SIZE               # where positions of 2^31 and more land: 8


def at(index, value):
    a = [0.0] * SIZE
    a[index] = value
    return a


# (what, position held for one block, value, array in Pd, array in pd64)
POSITION_ROWS = [
    ("largest double below 0.5", BELOW_HALF, 5, at(1, 5), at(0, 5)),
    ("largest double below 2.5", BELOW_2_5, 5, at(3, 5), at(2, 5)),
    ("2^24 + 0.5 rounds up in double", HALF_PAST_2_24, 5,
     at(int(2 ** 24) % SIZE, 5), at(int(2 ** 24 + 1) % SIZE, 5)),
    ("just below 2^31", BELOW_2_31, 5, at(LANDING, 5), at(2147483647 % SIZE, 5)),
    ("2^31 - 0.5 rounds to 2^31", HALF_BELOW_2_31, 5, at(LANDING, 5), at(LANDING, 5)),
]

HOLD = 40 * BLOCK  # samples of 0.1 on one element, across 40 blocks


def hold_average(floatsize):
    """The average of HOLD samples of 0.1, summed and divided at the host's precision."""
    if floatsize == 64:
        total = 0.0
        for _ in range(HOLD):
            total += 0.1
        return total / HOLD
    total = 0.0
    for _ in range(HOLD):
        total = f32(total + f32(0.1))
    return f32(total / HOLD)


class HostPrecision(PdTestCase):
    def test_positions_round_at_the_host_precision(self):
        p = Patch()
        for n, (_, position, value, _, _) in enumerate(POSITION_ROWS):
            p.array("p%d" % n, SIZE)
            p.quillo("p%d" % n, values=[value] * BLOCK, positions=[position] * BLOCK)
        r = p.run(blocks=2)
        self.assertEqual(r.console, [BANNER])
        for n, (what, _, _, in_pd, in_pd64) in enumerate(POSITION_ROWS):
            with self.subTest(what):
                expected = in_pd64 if FLOATSIZE == 64 else in_pd
                self.assertArrayEqual(r.arrays["p%d" % n], expected, what)

    def test_long_hold_and_thirds_at_the_host_precision(self):
        p = Patch()
        p.array("hold", 4)
        p.quillo("hold", values=[0.1] * HOLD, positions=[1] * HOLD)
        # From element 0 (value 0) to element 3 (value 1): elements 1 and 2
        # get 1/3 and 2/3 of the way.
        p.array("thirds", 8)
        p.quillo("thirds", values=[0, 1], positions=[0, 3])
        r = p.run(blocks=41)
        self.assertEqual(r.console, [BANNER])
        average = hold_average(FLOATSIZE)
        # The float and the double average differ: the row shows which one was made.
        self.assertNotEqual(hold_average(32), hold_average(64))
        self.assertArrayEqual(r.arrays["hold"], [0, average, 0, 0])
        # Within a few units of the host's own resolution: a ramp computed
        # in float inside pd64 is off by about 1e-8.
        tol = 1e-15 if FLOATSIZE == 64 else 1e-7
        self.assertArrayClose(r.arrays["thirds"], [0, 1 / 3, 2 / 3, 1, 0, 0, 0, 0], tol)


if __name__ == "__main__":
    unittest.main()
