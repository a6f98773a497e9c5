"""What the test scripts take from the project itself: its version, kept in
one place, the project() line of the top CMakeLists.txt (the build passes it
to the load banner), and the banner that version makes."""

import os
import re

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def project_version():
    path = os.path.join(TOP, "CMakeLists.txt")
    with open(path) as f:
        m = re.search(r"project\(\s*quillo\s+VERSION\s+(\d+\.\d+\.\d+)", f.read())
    if not m:
        raise RuntimeError("no project(quillo VERSION x.y.z) in %s" % path)
    return m.group(1)


VERSION = project_version()
BANNER = "[quillo~] %s: Pd port of Vorlix class by Quelmar" % VERSION
