"""The object's life beside the host's: "set", bang, resizing and deleting the
array while DSP runs, several objects and arrays, block sizes and the "dsp"
message from a patch, each run in real Pd.

Every run ends with Pd writing the arrays it was asked for and quitting with
status 0, so a run that returns at all shows Pd alive to the end; each test
then checks what the arrays hold and that the console printed exactly the
expected error lines.

Heads are described block by block: (position, value) held for a whole block
of 64 samples, so the average committed for a block's element is its value.
Elements that no write may reach start at U."""

import unittest

from pdfixture import BANNER, BLOCK, Patch, PdTestCase

U = -1.0  # "untouched": no case writes this value


def per_block(pairs):
    positions = [float(p) for p, _ in pairs for _ in range(BLOCK)]
    values = [float(v) for _, v in pairs for _ in range(BLOCK)]
    return positions, values


def drive(canvas, q, pairs):
    """Feed q the head of `pairs`, block by block, then pen-up to the end of the run."""
    positions, values = per_block(pairs)
    canvas.connect(canvas.signal(values, pad=0), 0, q, 0)
    canvas.connect(canvas.signal(positions, pad=-1), 0, q, 1)


def no_such_array(name):
    return "quillo~: %s, no such array" % name


class Case:
    """A patch, how long it runs, and what must come out of it."""

    def __init__(self, name, patch, blocks, expected, errors=(), dsp=True):
        self.name, self.patch, self.blocks, self.dsp = name, patch, blocks, dsp
        self.expected, self.errors = expected, list(errors)


# ------------------------------------------------ cases that touch freed or moved storage
# They also run under valgrind memcheck (test_lifecycle_memcheck.py).

# Head on element k with value k + 1 in block k, for blocks 0 to 6.
STAIRS = [(k, k + 1) for k in range(7)]


def resize_cases():
    """The bound array resized before block 3, while element 2 is pending."""
    rows = [
        # name, size before, size asked, bound by "set" only, array afterwards
        # The rebuild drops pending element 2 unwritten; from block 3 the
        # head writes into the new size, the new elements start at 0.
        ("bigger", 4, 8, False, [1, 2, U, 4, 5, 6, 7, 0]),
        # Positions 4, 5, 6 now reduce to 0, 1, 2.
        ("smaller", 8, 4, False, [5, 6, 7, 4]),
        # "set" before block 1 marks the array for DSP as a chain build does.
        ("smaller, bound by set", 8, 4, True, [5, 6, 7, 4]),
        # Pd keeps at least one element: every position lands on it and the
        # pen-up writes the average of blocks 3 to 6.
        ("to the minimum", 8, 0, False, [5.5]),
    ]
    for name, before, asked, by_set, expected in rows:
        p = Patch()
        p.array("a", before, [U] * before)
        p.array("first", 8, [U] * 8)
        q = p.obj("quillo~ first" if by_set else "quillo~ a")
        drive(p, q, STAIRS)
        if by_set:
            p.at(1, q, "set a")
        p.at(3, "a resize %d" % asked)
        # Element 0 was still pending at the "set": nothing is written into first.
        yield Case("resize " + name, p, 9, {"a": expected, "first": [U] * 8})


def shrink_by_set_case():
    """"set" to a smaller array while the pending index lies at or beyond its end:
    that element is dropped unwritten, in the old array and in the new one, and
    the next position starts a fresh stroke that no fill joins to anything."""
    rows = [
        # name, head, smaller array afterwards
        ("pending 6 of 4, then a move", [(6, 1), (6, 1), (1, 2), (2, 3)], [U, 2, 3, U]),
        ("pending 4 of 4, then a pen-up", [(4, 1), (4, 1), (-1, 0), (3, 7)], [U, U, U, 7]),
    ]
    p = Patch()
    expected = {}
    for n, (name, head, small) in enumerate(rows):
        p.array("big%d" % n, 8, [U] * 8)
        p.array("small%d" % n, 4, [U] * 4)
        q = p.obj("quillo~ big%d" % n)
        drive(p, q, head)
        p.at(2, q, "set small%d" % n)
        expected["big%d" % n] = [U] * 8
        expected["small%d" % n] = small
    return Case("set to a smaller array", p, 6, expected)


# Head for the deletion cases: elements 3 and 4 get values a fill cannot give.
DELETION_HEAD = [(0, 1), (1, 2), (2, 3), (3, 40), (4, 50), (5, 6), (6, 7)]
# The array "gone" disappears before block 3, with element 2 pending; "set keep"
# before block 5 sends the head on into another array.
# A deletion that rebuilds the chain drops the pending element: a fresh stroke.
AFTER_REBUILD = [U, U, U, U, U, 6, 7, U]
# Clearing the graph itself frees the array without a rebuild: the object
# writes nothing while its array is gone and keeps the pending element, which
# is committed in the next array and joined by a fill, as after a failed "set".
AFTER_SILENT_FREE = [U, U, 3, 4, 5, 6, 7, U]


def deletion_cases():
    rows = [
        # name, kind, graph name, message that deletes, bound by "set" only, keep afterwards
        ("graph in a cleared subpatch", "graph", None, "pd-holder clear", False, AFTER_REBUILD),
        ("[table] in a cleared subpatch", "table", None, "pd-holder clear", False, AFTER_REBUILD),
        ("[array define] in a cleared subpatch", "define", None, "pd-holder clear", False,
         AFTER_REBUILD),
        ("graph cleared", "graph", "gonegraph", "pd-gonegraph clear", False, AFTER_SILENT_FREE),
        ("bound by set, subpatch cleared", "graph", None, "pd-holder clear", True, AFTER_REBUILD),
        ("bound by set, graph cleared", "graph", "gonegraph", "pd-gonegraph clear", True,
         AFTER_SILENT_FREE),
    ]
    for name, kind, graph, delete, by_set, keep in rows:
        p = Patch()
        holder = p.subpatch("holder")
        holder.array("gone", 8, [U] * 8, kind=kind, graph=graph)
        p.array("keep", 8, [U] * 8)
        q = p.obj("quillo~ keep" if by_set else "quillo~ gone")
        drive(p, q, DELETION_HEAD)
        if by_set:
            p.at(1, q, "set gone")
        p.at(3, delete)
        p.at(5, q, "set keep")
        errors = [no_such_array("gone")] if keep is AFTER_REBUILD else []
        yield Case("deleted: " + name, p, 9, {"keep": keep}, errors)


class LifecycleChecks:
    pd = None  # the command that runs Pd; None: QUILLO_PD's

    def check(self, case):
        r = case.patch.run(blocks=case.blocks, read=list(case.expected), dsp=case.dsp,
                           pd=self.pd)
        for name, expected in case.expected.items():
            self.assertArrayEqual(r.arrays[name], expected, "%s, array %s" % (case.name, name))
        self.assertEqual(r.errors, case.errors, case.name)
        others = [line for line in r.console if line != BANNER and not line.startswith("error: ")]
        self.assertEqual(others, [], case.name)
        return r


class StorageChanges(LifecycleChecks):
    """The cases that move or free the bound array's storage under a running object."""

    def test_resize_while_dsp_runs(self):
        for case in resize_cases():
            with self.subTest(case.name):
                self.check(case)

    def test_set_to_smaller_array_drops_pending_beyond_it(self):
        self.check(shrink_by_set_case())

    def test_deletion_while_dsp_runs(self):
        for case in deletion_cases():
            with self.subTest(case.name):
                self.check(case)


class Storage(StorageChanges, PdTestCase):
    pass


# ------------------------------------------------ rebinding by name

class Rebinding(LifecycleChecks, PdTestCase):
    def test_set_to_missing_array_stops_writes_until_set_binds_again(self):
        # "set b" before block 2 finds nothing: blocks 2 and 3 write nothing and
        # element 1 stays pending. Before block 4 the array x takes the name b
        # (a rename rebuilds no chain) and "set b" binds it: element 1 is
        # committed there and the fill ramps over elements 2 and 3.
        p = Patch()
        p.array("a", 8, [U] * 8)
        p.array("x", 8, [U] * 8)
        q = p.obj("quillo~ a")
        drive(p, q, [(0, 1), (1, 2), (2, 30), (3, 40), (4, 5), (5, 6)])
        p.at(2, q, "set b")
        p.at(4, "x rename b")
        p.at(4, q, "set b")
        self.check(Case("set to a missing array", p, 8, {
            "a": [1, U, U, U, U, U, U, U],
            "b": [U, 2, 3, 4, 5, 6, U, U],
        }, [no_such_array("b")]))

    def test_array_made_while_dsp_runs_is_bound_by_the_rebuild(self):
        # q1 names "late" from the start, q2 gets "set late" before block 1;
        # both stay unbound until the array is made before block 3, which
        # rebuilds the chain: both start fresh strokes there.
        p = Patch()
        p.subpatch("holder")
        p.array("a", 16, [U] * 16)
        q1 = p.obj("quillo~ late")
        q2 = p.obj("quillo~ a")
        drive(p, q1, [(k, k + 1) for k in range(6)])
        drive(p, q2, [(8 + k, 10 * (k + 1)) for k in range(6)])
        p.at(1, q2, "set late")
        p.at(3, "pd-holder obj 10 10 array define late 16")
        self.check(Case("array made later", p, 8, {
            "late": [0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 40, 50, 60, 0, 0],
            # q2's element 8 was still pending at its "set": a keeps nothing.
            "a": [U] * 16,
        }, [no_such_array("late"), no_such_array("late")]))

    def test_set_with_dsp_off_prepares_the_next_dsp(self):
        # Constant heads: element 3 with value 5 from the first DSP block on,
        # lifted before block 4. DSP starts before block 2.
        p = Patch()
        p.array("a", 8, [U] * 8)
        p.array("b", 8, [U] * 8)
        q1 = p.obj("quillo~ a")
        q2 = p.obj("quillo~ a")
        for q in (q1, q2):
            p.connect(p.obj("sig~ 5"), 0, q, 0)
        position = p.obj("sig~ 3")
        p.connect(position, 0, q1, 1)
        p.connect(position, 0, q2, 1)
        p.at(0, q1, "set b")
        p.at(0, q2, "set nothere")  # reported now and again at the chain build
        p.at(2, "pd dsp 1")
        p.at(4, position, "-1")
        self.check(Case("set with DSP off", p, 6, {
            "a": [U] * 8,
            "b": [U, U, U, 5, U, U, U, U],
        }, [no_such_array("nothere"), no_such_array("nothere")], dsp=False))


# ------------------------------------------------ several objects and arrays

class Sharing(LifecycleChecks, PdTestCase):
    def test_two_objects_on_one_array_keep_their_own_strokes(self):
        # q1 replaces over elements 0 to 2, q2 adds over 6 down to 4, both
        # pending across the same block boundaries: no fill joins one head's
        # element to the other's.
        p = Patch()
        p.array("a", 8, [10] * 8)
        q1 = p.obj("quillo~ a")
        q2 = p.obj("quillo~ a")
        drive(p, q1, [(0, 1), (2, 3)])
        drive(p, q2, [(6, 1), (4, 3)])
        p.at(0, q2, "overdub 1")
        self.check(Case("two objects", p, 4, {"a": [1, 2, 3, 10, 13, 12, 11, 10]}))

    def test_set_mid_stroke_goes_on_in_the_new_array(self):
        # Before block 2 element 1 is pending: q1 commits it into b, at the
        # same index, and fills towards element 3 there. q2 gets "set" with
        # the name it is bound to, which leaves its stroke as it was.
        head = [(0, 1), (1, 2), (3, 4), (4, 5)]
        p = Patch()
        for name in ("a", "b", "c"):
            p.array(name, 8, [U] * 8)
        q1 = p.obj("quillo~ a")
        q2 = p.obj("quillo~ c")
        drive(p, q1, head)
        drive(p, q2, head)
        p.at(2, q1, "set b")
        p.at(2, q2, "set c")
        self.check(Case("set mid-stroke", p, 6, {
            "a": [1, U, U, U, U, U, U, U],
            "b": [U, 2, 3, 4, 5, U, U, U],
            "c": [1, 2, 3, 4, 5, U, U, U],
        }))


# ------------------------------------------------ block sizes

# (element, value, samples): holds that cross block boundaries of every size
# below (element 3 is held over sample 4096), straight fills up and a fill
# across the end of the array (13 to 1 in 16 goes 14, 15, 0).
SEGMENTS = [(2, 1.0, 3000), (3, 2.0, 2000), (6, 5.0, 96), (6, 7.0, 32), (13, 9.0, 1500),
            (1, 4.0, 200)]
SEGMENTS_RESULT = [5.25, 4, 1, 2, 3, 4, 5.5, 6, 6.5, 7, 7.5, 8, 8.5, 9, 7.75, 6.5]


class BlockSizes(LifecycleChecks, PdTestCase):
    def test_stroke_runs_on_across_blocks_of_any_size(self):
        # Each variant plays the same tables inside its own subpatch, so its
        # object sees the same samples in blocks of its own size and rate.
        variants = [("default", None), ("block1", "block~ 1"), ("block64", "block~ 64"),
                    ("block4096", "block~ 4096"), ("overlap4", "block~ 256 4"),
                    ("upsampled2", "block~ 64 1 2")]
        blocks = 140  # two blocks of 4096 and more
        # A subpatch with overlap 4 reads its tables 4 times as fast: the
        # pen-up tail outlasts every variant's run.
        length = 4 * blocks * BLOCK + 4096
        positions = [float(e) for e, _, n in SEGMENTS for _ in range(n)]
        values = [v for _, v, n in SEGMENTS for _ in range(n)]
        positions += [-1.0] * (length - len(positions))
        values += [0.0] * (length - len(values))
        p = Patch()
        expected = {}
        for name, block in variants:
            p.array(name, 16, [U] * 16)
            sub = p.subpatch("in_" + name)
            if block:
                sub.obj(block)
            q = sub.obj("quillo~ " + name)
            sub.connect(sub.signal(values), 0, q, 0)
            sub.connect(sub.signal(positions), 0, q, 1)
            expected[name] = SEGMENTS_RESULT
        self.check(Case("block sizes", p, blocks, expected))


# ------------------------------------------------ messages from a patch

# Element 0 pending across the message before block 2, then a jump to 3: the
# fill over 1 and 2 shows the stroke went on untouched; a dropped pending
# element would leave 0 to 2 as they were.
JUMP = [(0, 1), (0, 1), (3, 4), (3, 4)]
JUMP_RESULT = [1, 2, 3, 4, U, U, U, U]


class PatchMessages(LifecycleChecks, PdTestCase):
    def test_dsp_from_a_message_box_is_refused(self):
        p = Patch()
        p.array("a", 8, [U] * 8)
        q = p.obj("quillo~ a")
        drive(p, q, JUMP)
        for text in ("dsp", "dsp 1"):
            box = p.msg(text)
            p.connect(box, 0, q, 0)
            p.at(2, box, "bang")
        refused = "bad arguments for message 'dsp' to object 'quillo~'"
        self.check(Case("dsp message", p, 6, {"a": JUMP_RESULT}, [refused, refused]))

    def test_bang_redraws_and_changes_nothing(self):
        # The bound object's bang before block 2 falls inside its stroke. The
        # others look their names up at the bang: "missing" and the empty name
        # find nothing (only "missing" was reported at the chain build); after
        # a failed "set b" and a rename that gives x the name b, the bang finds
        # b and redraws it without binding it, so b takes no write.
        p = Patch()
        p.array("a", 8, [U] * 8)
        p.array("c", 8, [U] * 8)
        p.array("x", 8, [U] * 8)
        q = p.obj("quillo~ a")
        missing = p.obj("quillo~ missing")
        unnamed = p.obj("quillo~")
        unbound = p.obj("quillo~ c")
        drive(p, q, JUMP)
        drive(p, unbound, JUMP)
        p.at(1, unbound, "set b")
        p.at(2, q, "bang")
        p.at(2, "x rename b")
        p.at(2, unbound, "bang")
        p.at(3, missing, "bang")
        p.at(3, unnamed, "bang")
        self.check(Case("bang", p, 6, {"a": JUMP_RESULT, "b": [U] * 8, "c": [U] * 8}, [
            no_such_array("missing"), no_such_array("b"), no_such_array("missing"),
            no_such_array("")]))

if __name__ == "__main__":
    unittest.main()
