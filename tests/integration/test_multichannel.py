"""Multichannel signals (Pd 0.54 and later), made with [snake~ in N]: one
writing head per channel of the positions, each with its own stroke, writing
as that many objects would in channel order within each block; head k takes
channel k of the values, or their one channel. Pds before 0.54 (0.51, 0.53)
have no multichannel signals (and no [snake~]): there, as `pd -version` says,
these tests skip themselves."""

import unittest

from pdfixture import BANNER, BLOCK, Patch, PdTestCase, pd_version

IDLE = [-1] * (BLOCK - 2)  # pen-up samples up to the last two of block 0
MULTICHANNEL_PD = pd_version() >= (0, 54, 0)


def snake(canvas, channels, pad):
    """[snake~ in N] fed by one exact table per channel."""
    s = canvas.obj("snake~ in %d" % len(channels))
    for k, table in enumerate(channels):
        canvas.connect(canvas.signal(table, pad=pad), 0, s, k)
    return s


def head_quillo(canvas, name, positions, values):
    """[quillo~ name] with its position and value inlets fed by handles."""
    q = canvas.obj("quillo~ " + name)
    canvas.connect(values, 0, q, 0)
    canvas.connect(positions, 0, q, 1)
    return q


@unittest.skipUnless(MULTICHANNEL_PD, "multichannel signals come with Pd 0.54")
class Heads(PdTestCase):
    # Four heads on an array of 16. Head 0 draws the worked example at 0..3,
    # head 1 a stroke at 10..12; heads 2 and 3 land on elements 1 and 11,
    # where they run after heads 0 and 1 and so win (replacing) or add their
    # values (overdub).
    POSITIONS = [[0, 1, 3, -1], [10, 12, -1], [1, -1], [11, -1]]
    VALUES = [[1, 2, 3, 4], [5, 7, 0], [9, 0], [8, 0]]

    def test_heads_write_in_channel_order(self):
        rows = [
            ("replace", [], [0] * 16,
             [1, 9, 2.5, 3, 0, 0, 0, 0, 0, 0, 5, 8, 7, 0, 0, 0]),
            ("overdub", ["overdub 1"], [10] * 16,
             [11, 21, 12.5, 13, 10, 10, 10, 10, 10, 10, 15, 24, 17, 10, 10, 10]),
            ("held", ["interp 0"], [0] * 16,
             [1, 9, 2, 3, 0, 0, 0, 0, 0, 0, 5, 8, 7, 0, 0, 0]),
        ]
        p = Patch()
        positions = snake(p, self.POSITIONS, pad=-1)
        values = snake(p, self.VALUES, pad=0)
        for n, (_, messages, before, _) in enumerate(rows):
            p.array("h%d" % n, 16, before)
            q = head_quillo(p, "h%d" % n, positions, values)
            for m in messages:
                p.at(0, q, m)
        r = p.run(blocks=1)
        self.assertEqual(r.console, [BANNER])
        for n, (what, _, _, expected) in enumerate(rows):
            with self.subTest(what):
                self.assertArrayEqual(r.arrays["h%d" % n], expected, what)

    def test_one_value_channel_feeds_every_head(self):
        # Two heads, one value signal: both write the same values, each where
        # its own positions say. A plain signal and a float are one channel.
        p = Patch()
        positions = snake(p, [[0, 1, -1], [5, 7, -1]], pad=-1)
        p.array("one", 8)
        head_quillo(p, "one", positions, p.signal([1, 2, 0], pad=0))
        p.array("float", 8)
        q = p.obj("quillo~ float")
        p.connect(positions, 0, q, 1)
        p.at(0, q, "4")
        r = p.run(blocks=1)
        self.assertEqual(r.console, [BANNER])
        self.assertArrayEqual(r.arrays["one"], [1, 2, 0, 0, 0, 1, 1.5, 2])
        self.assertArrayEqual(r.arrays["float"], [4, 4, 0, 0, 0, 4, 4, 4])

    # Each head is on its element at the end of block 0 and the start of
    # block 1; the average, and where the fill starts, are its own.
    ACROSS = dict(positions=[IDLE + [2, 2, 2, 4, -1], IDLE + [9, 9, 9, 11, -1]],
                  values=[IDLE + [1, 2, 3, 8, 0], IDLE + [10, 20, 30, 50, 0]])

    def test_messages_act_on_every_head(self):
        # (what, message before block 1, "a" before, "a" after, "b" after)
        zeros = [0] * 12
        strokes = [0, 0, 2, 5, 8, 0, 0, 0, 0, 20, 35, 50]
        rows = [
            ("strokes across blocks", None, zeros, strokes, zeros),
            ("interp 0", "interp 0", zeros,
             [0, 0, 2, 2, 8, 0, 0, 0, 0, 20, 20, 50], zeros),
            ("overdub 1", "overdub 1", [1] * 12, [1 + v for v in strokes], zeros),
            # The pending elements are written into b at their indices and
            # the strokes go on there.
            ("set", "set b%d", zeros, zeros, strokes),
        ]
        p = Patch()
        positions = snake(p, self.ACROSS["positions"], pad=-1)
        values = snake(p, self.ACROSS["values"], pad=0)
        for n, (_, message, before, _, _) in enumerate(rows):
            p.array("a%d" % n, 12, before)
            p.array("b%d" % n, 12)
            q = head_quillo(p, "a%d" % n, positions, values)
            if message:
                p.at(1, q, message.replace("%d", str(n)))
            p.at(1, q, "bang")
        r = p.run(blocks=2)
        self.assertEqual(r.console, [BANNER])
        for n, (what, _, _, after_a, after_b) in enumerate(rows):
            with self.subTest(what):
                self.assertArrayEqual(r.arrays["a%d" % n], after_a, what + ": a")
                self.assertArrayEqual(r.arrays["b%d" % n], after_b, what + ": b")

    def test_chain_rebuild_drops_every_pending_element(self):
        # Elements 2 and 9 are pending when the chain is rebuilt before block
        # 1: never written; fresh strokes start at 4 and 11, joined by no fill.
        p = Patch()
        p.array("d", 12, [-9] * 12)
        positions = snake(p, [IDLE + [2, 2, 4, 5, -1], IDLE + [9, 9, 11, -1]], pad=-1)
        values = snake(p, [IDLE + [1, 2, 8, 9, 0], IDLE + [10, 20, 50, 0]], pad=0)
        head_quillo(p, "d", positions, values)
        p.at(1, "pd dsp 0")
        p.at(1, "pd dsp 1")
        r = p.run(blocks=2)
        self.assertEqual(r.console, [BANNER])
        self.assertArrayEqual(r.arrays["d"], [-9, -9, -9, -9, 8, 9, -9, -9, -9, -9, -9, 50])

    def test_value_channels_other_than_one_or_the_positions_are_refused(self):
        # (value channels, position channels); each object writes nothing,
        # and an object beside them with matching channels still writes.
        rows = [(3, 2), (2, 1), (2, 3)]
        p = Patch()
        for n, (nvalues, npositions) in enumerate(rows):
            p.array("r%d" % n, 8, [-9] * 8)
            positions = snake(p, [[k, -1] for k in range(npositions)], pad=-1)
            values = snake(p, [[5]] * nvalues, pad=0)
            head_quillo(p, "r%d" % n, positions, values)
        p.array("fine", 8)
        head_quillo(p, "fine", snake(p, [[1, -1], [2, -1]], pad=-1),
                    snake(p, [[5], [6]], pad=0))
        r = p.run(blocks=1)
        self.assertCountEqual(r.errors, [
            "quillo~: %d value channels for %d position channels (give the values "
            "1 channel or %d); writing nothing" % (nvalues, npositions, npositions)
            for nvalues, npositions in rows])
        for n in range(len(rows)):
            self.assertArrayEqual(r.arrays["r%d" % n], [-9] * 8, "row %d" % n)
        self.assertArrayEqual(r.arrays["fine"], [0, 5, 6, 0, 0, 0, 0, 0])

    def test_heads_follow_a_change_of_channel_count(self):
        # Before block 1 the position inlet is moved from a 2-channel to a
        # 3-channel signal and back before block 2: the chain is rebuilt each
        # time, the heads are made again (nothing pending), and each block's
        # heads write where their channels say.
        p = Patch()
        p.array("c", 12)
        sub = p.subpatch("mc")
        q = sub.obj("quillo~ c")
        sub.connect(sub.signal([7], pad=7), 0, q, 0)
        two = snake(sub, [[0] * BLOCK + [-1] * BLOCK + [4, -1],
                          [1] * BLOCK + [-1] * BLOCK + [5, -1]], pad=-1)
        three = snake(sub, [[-1] * BLOCK + [8, -1], [-1] * BLOCK + [9, -1],
                            [-1] * BLOCK + [10, -1]], pad=-1)
        sub.connect(two, 0, q, 1)
        p.at(1, "pd-mc disconnect %d 0 %d 1" % (two.index, q.index))
        p.at(1, "pd-mc connect %d 0 %d 1" % (three.index, q.index))
        p.at(2, "pd-mc disconnect %d 0 %d 1" % (three.index, q.index))
        p.at(2, "pd-mc connect %d 0 %d 1" % (two.index, q.index))
        r = p.run(blocks=3)
        self.assertEqual(r.console, [BANNER])
        # Elements 0 and 1 were pending at the first rebuild: dropped.
        self.assertArrayEqual(r.arrays["c"], [0, 0, 0, 0, 7, 7, 0, 0, 7, 7, 7, 0])


if __name__ == "__main__":
    unittest.main()
