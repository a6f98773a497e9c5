"""The fixture's promises about Pd, which every other integration test relies on:
contents go in and come out bit for bit, a signal table starts at sample 0 of
block 0, and a message for block k is seen by block k and not by block k - 1;
and the console keeps every line but Pd's own listed ones."""

import os
import unittest

from pdfixture import (BANNER, BLOCK, PD_OWN_LINES, Patch, PdTestCase, find_module_dir,
                       module_file, pd_own_lines_dropped, pd_version)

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


FIND_MENU = "verbose(4): ... you might be able to track this down from the Find menu."
QUILLO_NO_ARRAY = "error: quillo~: nosuch, no such array"
TABWRITE_NO_ARRAY = "error: tabwrite~: nosucharray: no such array"  # Pd 0.51 to 0.54


def tabwrite_lines(console):
    """[tabwrite~ nosucharray]'s error, as Pd 0.51 to 0.54 ("error: tabwrite~:
    nosucharray: no such array") and 0.55 on ("error: nosucharray: no such
    array") word it."""
    return [line for line in console
            if line.startswith("error: ") and line.endswith("nosucharray: no such array")]


class PdOwnLines(unittest.TestCase):
    """The console filter takes out Pd's own listed lines, word for word, in
    the Pds that print them, and nothing else."""

    LINES = [BANNER, QUILLO_NO_ARRAY, FIND_MENU, TABWRITE_NO_ARRAY,
             FIND_MENU + " ", "quillo~: " + FIND_MENU, FIND_MENU.upper()]

    def test_listed_line_dropped_in_the_pd_that_prints_it(self):
        kept = pd_own_lines_dropped(self.LINES, version=(0, 51, 4))
        self.assertEqual(kept, [line for line in self.LINES if line != FIND_MENU])

    def test_every_line_kept_in_other_pds(self):
        for version in [(0, 50, 2), (0, 52, 2), (0, 53, 1), (0, 55, 2), (0, 57, 0)]:
            self.assertEqual(pd_own_lines_dropped(self.LINES, version=version), self.LINES,
                             version)

    def test_no_listed_line_comes_from_quillo(self):
        with open(os.path.join(find_module_dir(), module_file()), "rb") as f:
            module = f.read()
        for text, versions in PD_OWN_LINES.items():
            self.assertTrue(versions, text)
            self.assertNotIn("quillo", text.lower())
            for part in (text, text.split(": ", 1)[-1]):
                self.assertNotIn(part.encode(), module, text)


class PdOwnLinesInPd(PdTestCase):
    def test_quillo_error_kept_and_pd_own_line_dropped(self):
        # Pd 0.51 prints its find-menu line after the first error of a
        # process: a vanilla object's error brings it, quillo~'s stays.
        p = Patch()
        p.obj("tabwrite~ nosucharray")
        p.obj("quillo~ nosuch")
        r = p.run(blocks=1, read=[])
        self.assertIn(QUILLO_NO_ARRAY, r.console)
        self.assertIn(QUILLO_NO_ARRAY[len("error: "):], r.errors)
        tabwrite = tabwrite_lines(r.console)
        self.assertEqual(len(tabwrite), 1, r.console)
        self.assertNotIn(FIND_MENU, r.console)
        if pd_version()[:2] == (0, 51):
            self.assertIn(FIND_MENU, r.stderr.splitlines())
        self.assertEqual(sorted(r.console), sorted([BANNER, QUILLO_NO_ARRAY] + tabwrite))


if __name__ == "__main__":
    unittest.main()
