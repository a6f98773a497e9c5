"""The module file exports exactly one dynamic symbol, its setup function."""

import os
import subprocess
import unittest

from pdfixture import MODULE_FILE, find_module_dir


class Exports(unittest.TestCase):
    def test_only_the_setup_function_is_exported(self):
        module = os.path.join(find_module_dir(), MODULE_FILE)
        nm = os.environ.get("QUILLO_NM") or "nm"
        out = subprocess.run([nm, "-D", "--defined-only", module], check=True,
                             stdout=subprocess.PIPE, universal_newlines=True).stdout
        names = [line.split()[-1] for line in out.splitlines() if line.strip()]
        self.assertEqual(names, ["quillo_tilde_setup"])


if __name__ == "__main__":
    unittest.main()
