"""The resize, shrink and delete cases of test_lifecycle.py once more, with Pd
under valgrind memcheck: a read or write of freed or unowned memory anywhere
in Pd or the module ends the run with status 99 and fails the case, on top of
the same checks of the arrays and the console."""

import shutil
import unittest

from pdfixture import PdTestCase, find_pd, under_memory_checker
from test_lifecycle import StorageChanges

MEMCHECK = ["valgrind", "--error-exitcode=99", "-q"]


class StorageUnderMemcheck(StorageChanges, PdTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if under_memory_checker():
            # test_lifecycle.py runs these very cases under valgrind already.
            raise unittest.SkipTest("every run of Pd is under valgrind already")
        if not shutil.which("valgrind"):
            raise AssertionError("valgrind not found: scripts/setup.sh installs it")
        cls.pd = MEMCHECK + find_pd()


if __name__ == "__main__":
    unittest.main()
