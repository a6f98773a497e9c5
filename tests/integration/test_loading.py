"""Loading the module, creating objects and binding them when DSP starts."""

import os
import shutil
import tempfile
import unittest

from pdfixture import BANNER, FLOATSIZE, MODULE_FILE, Patch, PdTestCase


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


class OtherFloatSize(PdTestCase):
    def test_refused_without_a_greeting(self):
        # A module built for the other float size, under the name this Pd
        # tries first: Pd's class_new refuses the class and says why; the
        # setup function must then stop before the banner, and the object
        # is not created.
        other = os.environ.get("QUILLO_OTHER_FLOATSIZE_MODULE")
        if not other or not os.path.exists(other):
            raise AssertionError("QUILLO_OTHER_FLOATSIZE_MODULE names no module (ctest sets it "
                                 "to the quillo_module_other_floatsize target's file)")
        folder = tempfile.mkdtemp(prefix="quillo-other-")
        try:
            shutil.copy(other, os.path.join(folder, MODULE_FILE))
            p = Patch()
            p.array("a", 4, [3, 3, 3, 3])
            p.quillo("a", values=[5], positions=[1])
            r = p.run(blocks=1, allow_uncreated=True, module_dir=folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        other_size = 32 if FLOATSIZE == 64 else 64
        refusal = "refusing to load %dbit-float object 'quillo~' into %dbit-float Pd" % (
            other_size, FLOATSIZE)
        self.assertTrue(any(refusal in line for line in r.console), r.console)
        self.assertNotIn(BANNER, r.console)
        self.assertTrue(any("couldn't create" in line for line in r.console), r.console)
        self.assertArrayEqual(r.arrays["a"], [3, 3, 3, 3])


if __name__ == "__main__":
    unittest.main()
