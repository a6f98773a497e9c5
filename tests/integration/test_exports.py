"""The module file exports exactly one symbol, its setup function: the dynamic
symbols of an ELF module (nm -D), the export table of a Windows one (objdump -p)."""

import os
import re
import subprocess
import unittest

from pdfixture import MODULE_FILE, find_module_dir


def pe_exports(text):
    """Names in the export table that objdump -p prints for a PE file."""
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
        elif inside:
            m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            names.append(m.group(1))
    return names


class Exports(unittest.TestCase):
    def test_only_the_setup_function_is_exported(self):
        module = os.path.join(find_module_dir(), MODULE_FILE)
        with open(module, "rb") as f:
            magic = f.read(4)
        if magic[:2] == b"MZ":
            objdump = os.environ.get("QUILLO_OBJDUMP") or "objdump"
            out = subprocess.run([objdump, "-p", module], check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout
            self.assertIn("[Ordinal/Name Pointer] Table", out, "no export table in " + module)
            names = pe_exports(out)
            # The C++ runtime is linked in: Pd for Windows ships no libstdc++ or
            # libgcc DLL, so the module may need only Windows' own and pd.dll.
            dlls = sorted({m.lower() for m in re.findall(r"DLL Name: (\S+)", out)})
            self.assertIn("pd.dll", dlls)
            self.assertEqual([d for d in dlls if d not in ("kernel32.dll", "msvcrt.dll", "pd.dll")],
                             [], "the module needs DLLs that Pd for Windows does not have")
        else:
            self.assertEqual(magic, b"\x7fELF", module + " is neither ELF nor PE")
            nm = os.environ.get("QUILLO_NM") or "nm"
            out = subprocess.run([nm, "-D", "--defined-only", module], check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout
            names = [line.split()[-1] for line in out.splitlines() if line.strip()]
        self.assertEqual(names, ["quillo_tilde_setup"])


if __name__ == "__main__":
    unittest.main()
