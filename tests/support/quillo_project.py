"""What the test scripts take from the project itself: its version, kept in
one place, the project() line of the top CMakeLists.txt (the build passes it
to the load banner), the banner that version makes, and how many jobs a
build run by a test may use (QUILLO_JOBS, as for every script)."""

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


def jobs():
    text = os.environ.get("QUILLO_JOBS") or str(os.cpu_count() or 1)
    if not text.isdigit() or int(text) < 1:
        raise RuntimeError("QUILLO_JOBS is %r: a number of jobs, 1 or more" % text)
    return int(text)


JOBS = jobs()
