#!/usr/bin/env python3
"""The one deken archive in every platform's Pd: unpacked as Pd's package
manager does, each Pd must find its own module in the one quillo~/ folder
and none may trip over another's.

    test_package.py --archive DEK --files NAME... --expect NAME... \\
                    --platform NAME PD_COMMAND MODULE_FILE [--platform ...] \\
                    [--not-packaged NAME PD_COMMAND]

- The archive holds one top-level folder quillo~/ with exactly the files
  given (--files, the modules and the documents).
- For each --platform, its Pd runs the loading and stroke tests of
  tests/integration with the unpacked folder as its search path and
  MODULE_FILE as its module: the banner once, objects created, strokes
  written exactly. A Pd that took another platform's module would fail to
  create the objects.
- For a platform not in the package (s390x), its Pd must refuse the folder
  cleanly: "couldn't create", no crash, while it runs the rest of the patch.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The loading and stroke tests; of test_loading.py only its Loading class (the
# other one needs a module of the other float size from a build folder).
TESTS = [["test_loading.py", "Loading"], ["test_strokes.py"]]
sys.path.insert(0, os.path.join(TOP, "tests", "integration"))
from pdfixture import BANNER  # noqa: E402


def fail(message):
    print("package: FAILED: " + message)
    sys.exit(1)


def unpack(archive, files, into):
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        tops = {n.split("/", 1)[0] for n in names}
        if tops != {"quillo~"}:
            fail("%s: top-level entries %s, expected quillo~/" % (archive, sorted(tops)))
        held = sorted(n.split("/", 1)[1] for n in names if not n.endswith("/"))
        if held != sorted(files):
            fail("%s holds %s, expected %s" % (archive, held, sorted(files)))
        z.extractall(into)
    for name in os.listdir(os.path.join(into, "quillo~")):
        os.chmod(os.path.join(into, "quillo~", name), 0o755)
    return os.path.join(into, "quillo~")


def run_tests(name, pd, module_file, folder):
    # deken's names: a module for double-precision Pd ends in -64.so
    floatsize = "64" if module_file.endswith("-64.so") else "32"
    env = dict(os.environ, QUILLO_MODULE_DIR=folder, QUILLO_MODULE_NAME=module_file,
               QUILLO_PD=pd, QUILLO_PD_FLOATSIZE=floatsize, PYTHONDONTWRITEBYTECODE="1")
    for test in TESTS:
        proc = subprocess.run([sys.executable] + test, cwd=os.path.join(TOP, "tests", "integration"),
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)
        if proc.returncode != 0:
            fail("%s's Pd with the unpacked package, %s:\n%s" % (name, " ".join(test), proc.stdout))
    print("package: %-8s loads %s from the unpacked archive; %s pass"
          % (name, module_file, ", ".join(" ".join(t) for t in TESTS)))


def refused_cleanly(name, pd, parent, tmp):
    patch = os.path.join(tmp, "refused.pd")
    with open(patch, "w") as f:
        f.write("#N canvas 0 0 450 300 12;\n#X obj 10 10 quillo~ x;\n"
                "#X obj 10 40 loadbang;\n#X msg 10 70 \\; pd quit;\n#X connect 1 0 2 0;\n")
    cmd = shlex.split(pd) + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-nostdpath", "-batch",
                             "-stderr", "-path", parent, "-open", patch]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, universal_newlines=True, timeout=120)
    if proc.returncode != 0:
        fail("%s's Pd did not run the patch to its end beside the package (exit %d):\n%s"
             % (name, proc.returncode, proc.stdout))
    if "couldn't create" not in proc.stdout or BANNER in proc.stdout:
        fail("%s is not in the package, yet its Pd did not refuse it:\n%s" % (name, proc.stdout))
    print("package: %-8s (not packaged) refuses the folder cleanly: couldn't create, Pd runs on"
          % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--files", nargs="+", required=True)
    parser.add_argument("--platform", nargs=3, action="append", required=True,
                        metavar=("NAME", "PD_COMMAND", "MODULE_FILE"))
    parser.add_argument("--not-packaged", nargs=2, action="append", default=[],
                        metavar=("NAME", "PD_COMMAND"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quillo-package-") as tmp:
        externals = os.path.join(tmp, "externals")
        folder = unpack(args.archive, args.files, externals)
        print("package: %s holds quillo~/ with %s" % (os.path.basename(args.archive),
                                                     ", ".join(sorted(args.files))))
        for name, pd, module_file in args.platform:
            run_tests(name, pd, module_file, folder)
        for name, pd in args.not_packaged:
            refused_cleanly(name, pd, externals, tmp)
    print("package: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
