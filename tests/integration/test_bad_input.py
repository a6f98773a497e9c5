"""Input that a patch can send but that makes no ordinary sense, in real Pd.
Each row of a table gets its own object and array in one run, so its result
stays separable; each row says what the array holds afterwards and what the
console printed."""

import unittest

from pdfixture import BANNER, BLOCK, Patch, PdTestCase

NAN, INF = float("nan"), float("inf")
U = -1.0  # "untouched": no row writes this value
SIZE = 10
LANDING = 2 ** 31 % SIZE  # where positions too large for an index land: 8


def at(*pairs):
    """An array of SIZE elements, U but for the given (index, value) pairs."""
    a = [U] * SIZE
    for k, v in pairs:
        a[k] = v
    return a


def drive(canvas, q, pairs):
    """(position, value) held for one block each, then pen-up to the end."""
    positions = [float(p) for p, _ in pairs for _ in range(BLOCK)]
    values = [float(v) for _, v in pairs for _ in range(BLOCK)]
    canvas.connect(canvas.signal(values, pad=0), 0, q, 0)
    canvas.connect(canvas.signal(positions, pad=-1), 0, q, 1)


# name, head block by block, message before block 0 (or None), array afterwards.
# A single block on one element is committed by the pen-up after it.
NUMBER_ROWS = [
    ("NaN position", [(NAN, 5)], None, at((LANDING, 5))),
    ("NaN position with the sign bit", [(-NAN, 5)], None, at((LANDING, 5))),
    ("+inf position", [(INF, 5)], None, at((LANDING, 5))),
    ("2^31 position", [(2.0 ** 31, 5)], None, at((LANDING, 5))),
    ("1e20 position", [(1e20, 5)], None, at((LANDING, 5))),
    ("largest position below 2^31", [(2147483520.0, 5)], None, at((2147483520 % SIZE, 5))),
    ("-0.0 position is element 0, no pen-up", [(-0.0, 5)], None, at((0, 5))),
    # The -inf commits element 3; element 5 starts a fresh stroke, unjoined.
    ("-inf position is a pen-up", [(3, 2), (-INF, 9), (5, 4)], None, at((3, 2), (5, 4))),
    ("NaN value, then a ramp from it", [(2, NAN), (5, 1)], None,
     at((2, NAN), (3, NAN), (4, NAN), (5, 1))),
    # The ramp's step from +inf to 1 is -inf, and inf + (-inf) is NaN.
    ("+inf value, then a ramp from it", [(1, INF), (3, 1)], None, at((1, INF), (2, NAN), (3, 1))),
    ("+inf value, then a held fill", [(1, INF), (3, 1)], "interp 0",
     at((1, INF), (2, INF), (3, 1))),
    ("-inf value", [(0, -INF)], None, at((0, -INF))),
    ("+inf and -inf on one element", [(4, INF), (4, -INF)], None, at((4, NAN))),
]

# Element 0 pending across the message before block 1, a jump to 3 after it,
# on an array of 10s: replace and ramp, as with no message at all. A changed
# binding would write elsewhere, overdub would add to the 10s, a held fill
# would give 1, 1 at elements 1 and 2.
JUMP = [(0, 1), (0, 1), (3, 4), (3, 4)]
UNCHANGED = [1, 2, 3, 4] + [10] * (SIZE - 4)


def refused(selector):
    return "bad arguments for message '%s' to object 'quillo~'" % selector


# name, message, console line
MESSAGE_ROWS = [
    ("set without a name", "set", refused("set")),
    ("set with a float", "set 5", refused("set")),
    ("interp without a value", "interp", refused("interp")),
    ("interp with a symbol", "interp on", refused("interp")),
    ("overdub without a value", "overdub", refused("overdub")),
    ("overdub with a symbol", "overdub on", refused("overdub")),
]


class BadInput(PdTestCase):
    def assertConsole(self, r, errors):
        self.assertEqual(r.errors, errors)
        self.assertEqual([line for line in r.console
                          if line != BANNER and not line.startswith("error: ")], [])

    def test_numbers_pass_or_land_as_defined(self):
        p = Patch()
        for n, (name, head, message, expected) in enumerate(NUMBER_ROWS):
            p.array("n%d" % n, SIZE, [U] * SIZE)
            q = p.obj("quillo~ n%d" % n)
            drive(p, q, head)
            if message:
                p.at(0, q, message)
        r = p.run(blocks=5)
        for n, (name, head, message, expected) in enumerate(NUMBER_ROWS):
            with self.subTest(name):
                self.assertArrayEqual(r.arrays["n%d" % n], expected, name)
        self.assertConsole(r, [])

    def test_malformed_messages_are_refused_by_pd_and_change_nothing(self):
        p = Patch()
        for n, (name, message, line) in enumerate(MESSAGE_ROWS):
            p.array("m%d" % n, SIZE, [10] * SIZE)
            q = p.obj("quillo~ m%d" % n)
            drive(p, q, JUMP)
            p.at(1, q, message)
        r = p.run(blocks=6)
        for n, (name, message, line) in enumerate(MESSAGE_ROWS):
            with self.subTest(name):
                self.assertArrayEqual(r.arrays["m%d" % n], UNCHANGED, name)
        # All messages go out before block 1 in row order: one line per row.
        self.assertConsole(r, [line for name, message, line in MESSAGE_ROWS])


if __name__ == "__main__":
    unittest.main()
