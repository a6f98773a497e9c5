"""The fixture's promises about Pd, which every other integration test relies on:
contents go in and come out bit for bit, a signal table starts at sample 0 of
block 0, and a message for block k is seen by block k and not by block k - 1."""

import unittest

from pdfixture import BLOCK, Patch, PdTestCase

NAN, INF = float("nan"), float("inf")


class FixtureContract(PdTestCase):
    def test_array_contents_round_trip_exactly(self):
        odd = [NAN, -0.0, INF, -INF, 0.1, 1.1754944e-38, 3.4028235e38, -7.0]
        p = Patch()
        for kind in ("define", "table", "graph"):
            p.array("rt_" + kind, len(odd), odd, kind=kind)
        sub = p.subpatch("inner")
        sub.array("rt_sub", 3, [1.5, -2.25, 1e10])
        r = p.run(blocks=1)
        for kind in ("define", "table", "graph"):
            self.assertArrayEqual(r.arrays["rt_" + kind], odd, kind)
        self.assertArrayEqual(r.arrays["rt_sub"], [1.5, -2.25, 1e10])

    def test_messages_and_tables_line_up_with_blocks(self):
        # The head sits on element k throughout block k, and before block k
        # the left inlet's float becomes 10 + k: element k ends up 10 + k
        # exactly when the message lands between block k - 1 and block k.
        blocks = 6
        p = Patch()
        p.array("t", 8)
        q = p.obj("quillo~ t")
        positions = p.signal([j // BLOCK for j in range(blocks * BLOCK)], pad=-1)
        p.connect(positions, 0, q, 1)
        for k in range(blocks):
            p.at(k, q, str(10 + k))
        p.at(blocks - 1, q, "bang")  # a second message to the same block
        r = p.run(blocks=blocks + 1)
        # Element 5 is committed by the pen-up that follows the table.
        self.assertArrayEqual(r.arrays["t"], [10, 11, 12, 13, 14, 15, 0, 0])
        self.assertEqual(r.errors, [])

    def test_subpatch_objects_take_messages(self):
        p = Patch()
        p.array("s", 4)
        sub = p.subpatch("box")
        sub.obj("block~ 16")
        q = sub.obj("quillo~ s")
        v = sub.obj("sig~ 2")
        sub.connect(v, 0, q, 1)
        p.at(0, q, "7")
        p.at(2, v, "-1")  # the pen-up commits what gathered on element 2
        r = p.run(blocks=3)
        self.assertArrayEqual(r.arrays["s"], [0, 0, 7, 0])
        self.assertEqual(r.errors, [])


if __name__ == "__main__":
    unittest.main()
