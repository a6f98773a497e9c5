"""Loading the module, creating objects and binding them when DSP starts."""

import unittest

from pdfixture import BANNER, Patch, PdTestCase


class Loading(PdTestCase):
    def test_banner_once_and_creation_silent(self):
        # Without DSP nothing is bound: creation alone, with an existing
        # name, a missing one or none at all, prints only the load banner.
        p = Patch()
        p.array("here", 4)
        for args in ("here", "missing", ""):
            p.obj(("quillo~ " + args).strip())
        r = p.run(blocks=2, dsp=False)
        self.assertEqual(r.console, [BANNER])

    def test_binding_messages_at_each_dsp_start(self):
        # One report per chain build for the missing name; the bound object,
        # the nameless one and one whose name other objects share with the
        # array stay silent.
        p = Patch()
        p.array("here", 4)
        p.obj("r here")
        p.obj("value here")
        p.quillo("here", values=[5], positions=[1])
        p.obj("quillo~")
        p.quillo("nowhere", values=[5], positions=[1])
        p.at(2, "pd dsp 0")
        p.at(2, "pd dsp 1")
        r = p.run(blocks=3)
        self.assertEqual(r.console, [BANNER,
                                     "error: quillo~: nowhere, no such array",
                                     "error: quillo~: nowhere, no such array"])
        self.assertArrayEqual(r.arrays["here"], [0, 5, 0, 0])

    def test_only_named_float_arrays_bind(self):
        # Pd 0.53 gives every named array the plain float template: a patch
        # asking for another element type is refused by Pd, and a [struct]
        # redefining the arrays' templates is ignored ("already exists"), so
        # the template error cannot be provoked from a patch. A data-structure
        # array is not a named array at all: its field name binds nothing.
        p = Patch()
        p.obj("struct float float x float y")
        p.obj("struct quillo_point float y")
        p.obj("struct quillo_shape float x array points quillo_point")
        p.array("plain", 3)
        p.quillo("points", values=[5], positions=[1])
        p.quillo("plain", values=[5], positions=[1])
        r = p.run(blocks=1)
        self.assertEqual(r.errors, ["quillo~: points, no such array"])
        self.assertArrayEqual(r.arrays["plain"], [0, 5, 0])


if __name__ == "__main__":
    unittest.main()
