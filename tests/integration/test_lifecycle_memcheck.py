"""The resize, shrink and delete cases of test_lifecycle.py once more, with Pd
under valgrind memcheck: a read or write of freed or unowned memory anywhere
in Pd or the module ends the run with status 99 and fails the case, on top of
the same checks of the arrays and the console."""

import os
import shutil
import unittest

from pdfixture import PdTestCase
from test_lifecycle import StorageChanges

MEMCHECK = "valgrind --error-exitcode=99 -q"


class StorageUnderMemcheck(StorageChanges, PdTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if "valgrind" in os.environ.get("QUILLO_PD_PREFIX", ""):
            # test_lifecycle.py runs these very cases under that prefix already.
            raise unittest.SkipTest("every run of Pd is under valgrind already")
        if not shutil.which("valgrind"):
            raise AssertionError("valgrind not found: scripts/setup.sh installs it")
        cls.saved_prefix = os.environ.get("QUILLO_PD_PREFIX")
        os.environ["QUILLO_PD_PREFIX"] = MEMCHECK

    @classmethod
    def tearDownClass(cls):
        if cls.saved_prefix is None:
            os.environ.pop("QUILLO_PD_PREFIX", None)
        else:
            os.environ["QUILLO_PD_PREFIX"] = cls.saved_prefix
        super().tearDownClass()


if __name__ == "__main__":
    unittest.main()
