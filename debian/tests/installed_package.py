#!/usr/bin/env python3
"""The installed pd-quillo package in Debian's own Pd, as a user runs it.

    python3 debian/tests/installed_package.py [--folder DIR] [--root ROOT --pd COMMAND] [CASE...]

Another architecture's package, unpacked into that platform's root (ROOT,
where DIR is ROOT/DIR on this machine) and run by that platform's Pd under
qemu-user (COMMAND, whose -L ROOT shows it DIR), goes through the same cases.

Cases (all by default):

plain        DIR (default /usr/lib/pd/extra/quillo~) holds the module, the
             help patch, the two examples, README.md and CHANGELOG.md and
             nothing else, each byte for byte the source tree's file (the
             tree this script is in); a plain `pd` (no -path, no preferences, an empty
             home) creates [quillo~ x] from DIR, loads the module from there
             and nowhere else, prints the banner once, with the version
             debian/changelog gives the package, and writes a stroke that is
             read back exactly; right-click Help
             on the object opens DIR's help patch, and the help patch and the
             examples open from DIR with every object created and no error.
search-order with a per-user copy of the folder beside the package: a copy in
             ~/.local/lib/pd/extra is loaded, not the package; a copy in
             ~/Documents/Pd/externals (deken's folder) is not searched unless
             it is on Pd's path (Preferences -> Path, which deken sets when it
             installs there), and then it is loaded, not the package. Pd's
             -verbose lines name the file it opened; each case also opens the
             help by right-click, which comes from the folder the module came
             from.

Exits non-zero with a message on the first failure.
"""

import argparse
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

PACKAGE_DIR = "/usr/lib/pd/extra/quillo~"
BANNER_START = "[quillo~] "
HELP = "quillo~-help.pd"
EXAMPLES = ["quillo~-looper.pd", "quillo~-drawing.pd"]
# Where each file of the folder comes from in the source tree: the project's
# one map of the package's files (the per-user install's and the deken
# archive's too), less the licence, which Debian keeps in
# /usr/share/doc/pd-quillo/copyright.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "package"))
from test_package import PACKAGE_SOURCES  # noqa: E402
SOURCES = {name: path for name, path in PACKAGE_SOURCES.items() if name != "LICENSE"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def module_in(folder):
    """The one module file in an installed quillo~/ folder."""
    found = [f for f in os.listdir(folder)
             if f.startswith("quillo~.") and not f.endswith((".pd", ".md"))]
    check(len(found) == 1, "%s holds %d module files: %s" % (folder, len(found), found))
    return found[0]


PD = ["pd"]      # the command that runs Pd (--pd)
ROOT = "/"       # where the package's files are on this machine (--root)
CHANGELOG = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "changelog")


def host(path):
    """Where a path the Pd under test sees is on this machine."""
    return os.path.join(ROOT, path.lstrip("/"))


def run_pd(patches, home, flags=(), timeout=120):
    """A plain Pd run (only -verbose and `flags` added to the headless flags)
    with HOME=home; returns its console lines."""
    cmd = PD + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-batch", "-stderr", "-verbose"]
    cmd += list(flags)
    for p in patches:
        cmd += ["-open", p]
    env = dict(os.environ, HOME=home)
    try:
        proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("Pd did not quit within %d s: %s" % (timeout, " ".join(cmd)))
    lines = proc.stdout.splitlines()
    check(proc.returncode == 0, "Pd exited with %d: %s\n%s"
          % (proc.returncode, " ".join(cmd), "\n".join(lines)))
    return lines


def opened(lines):
    """Files Pd opened, from its -verbose lines."""
    return [l.split(" ")[2] for l in lines
            if l.startswith("verbose(4): tried ") and l.endswith(" and succeeded")]


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "%s: not a WAV file" % path)
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
            return list(struct.unpack("<%df" % (len(body) // 4), body))
        pos += 8 + size + (size & 1)
    raise Failure("%s: no data chunk" % path)


# The stroke of the worked example: positions 0, 1, 3 then the pen lifted,
# values 1, 2, 3, 4: element 2, jumped over, gets the ramp between 2 and 3.
POSITIONS = [0, 1, 3]
VALUES = [1, 2, 3, 4]
EXPECTED = [1, 2, 2.5, 3, 0, 0, 0, 0]


def stroke_patch(path, wav):
    """[quillo~ x] at (10, 10), fed exact per-sample tables from block 0 on;
    after 10 ms the array goes to `wav` (32-bit floats, exact), then
    right-click Help is asked for on the object, then Pd quits."""
    lines = [
        "#N canvas 0 50 600 400 12;",
        "#X obj 10 10 quillo~ x;",                                   # 0
        "#X obj 300 10 array define x 8;",                            # 1
        "#X obj 300 40 table qpos 1024;",                             # 2
        "#X obj 300 70 table qval 1024;",                             # 3
        "#X obj 10 100 loadbang;",                                    # 4
        "#X obj 10 130 t b b b;",                                     # 5
        # DSP on and the tables filled (right outlet first), then both players
        # started: they play sample 0 in block 0
        "#X msg 200 160 \\; pd dsp 1 \\; qpos const -1 \\; qpos 0 %s \\; qval 0 %s;"
        % (" ".join(str(p) for p in POSITIONS), " ".join(str(v) for v in VALUES)),  # 6
        "#X obj 10 200 tabplay~ qval;",                               # 7
        "#X obj 120 200 tabplay~ qpos;",                              # 8
        "#X obj 10 160 delay 10;",                                    # 9
        "#X obj 10 240 t b b b;",                                     # 10
        "#X msg 10 270 write -bytes 4 %s x;" % wav,                   # 11
        "#X obj 10 300 soundfiler;",                                  # 12
        # right-click -> Help on the object at (10, 10), as the GUI sends it
        "#X msg 200 270 \\; pd-%s done-popup 2 15 15;" % os.path.basename(path),  # 13
        "#X msg 400 270 \\; pd quit;",                                # 14
        "#X obj 400 160 delay 20;",                                   # 15
        "#X msg 120 130 bang;",                                       # 16
    ]
    conns = [(4, 0, 5, 0), (5, 2, 6, 0), (5, 1, 16, 0), (16, 0, 7, 0), (16, 0, 8, 0),
             (7, 0, 0, 0), (8, 0, 0, 1), (5, 0, 9, 0), (9, 0, 10, 0), (10, 2, 11, 0),
             (11, 0, 12, 0), (10, 1, 13, 0), (10, 0, 15, 0), (15, 0, 14, 0)]
    lines += ["#X connect %d %d %d %d;" % c for c in conns]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def quit_patch(path, ms):
    with open(path, "w") as f:
        f.write("#N canvas 0 50 450 300 12;\n#X obj 10 10 loadbang;\n"
                "#X obj 10 40 delay %d;\n#X msg 10 70 \\; pd quit;\n"
                "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n" % ms)


def check_clean(lines, what):
    text = "\n".join(lines)
    banners = [l for l in lines if l.startswith(BANNER_START)]
    check(len(banners) == 1, "%s: the load banner is there %d times:\n%s"
          % (what, len(banners), text))
    bad = [l for l in lines if "couldn't create" in l or l.startswith("error")
           or "bad arguments" in l or "no such" in l or "sorry, couldn't find help" in l]
    check(not bad, "%s: Pd reported problems:\n%s" % (what, text))


def run_stroke(tmp, home, flags=(), extra_patches=()):
    """Runs the stroke patch; returns (console lines, files opened, array)."""
    patch = os.path.join(tmp, "stroke.pd")
    wav = os.path.join(tmp, "x.wav")
    if os.path.exists(wav):
        os.remove(wav)
    stroke_patch(patch, wav)
    lines = run_pd([patch] + list(extra_patches), home, flags)
    check(os.path.exists(wav), "the array was not written:\n" + "\n".join(lines))
    return lines, opened(lines), read_float_wav(wav)


def loaded_from(files, what, lines):
    """The folder of the one quillo~ module Pd opened."""
    modules = [f for f in files if os.path.basename(f).startswith("quillo~.")
               and not f.endswith(".pd")]
    check(len(modules) == 1, "%s: Pd opened %d quillo~ modules %s:\n%s"
          % (what, len(modules), modules, "\n".join(lines)))
    return os.path.dirname(modules[0])


def help_from(files, what, lines):
    helps = [f for f in files if os.path.basename(f) == HELP]
    check(len(helps) == 1, "%s: right-click Help opened %d help patches %s:\n%s"
          % (what, len(helps), helps, "\n".join(lines)))
    return os.path.dirname(helps[0])


def package_version(changelog):
    """The upstream part of the version in debian/changelog's first line."""
    with open(changelog) as f:
        m = re.match(r"pd-quillo \(([^)]+)\)", f.readline())
    check(m is not None, "%s does not start with a pd-quillo entry" % changelog)
    return m.group(1).rsplit("-", 1)[0]


def test_plain(folder, tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    module = module_in(host(folder))
    held = sorted(os.listdir(host(folder)))
    want = sorted([module] + list(SOURCES))
    check(held == want, "%s holds %s, expected %s" % (folder, held, want))
    for name, source in sorted(SOURCES.items()):
        with open(os.path.join(host(folder), name), "rb") as a, \
                open(os.path.join(TOP, source), "rb") as b:
            check(a.read() == b.read(), "%s/%s differs from the source's %s" % (folder, name, source))
    examples = [os.path.join(folder, e) for e in EXAMPLES]
    quit_now = os.path.join(tmp, "quit.pd")
    quit_patch(quit_now, 50)
    lines, files, array = run_stroke(tmp, home, extra_patches=examples + [quit_now])
    check_clean(lines, "a plain pd with [quillo~ x], the examples opened from %s" % folder)
    version = package_version(CHANGELOG)
    banner = [l for l in lines if l.startswith(BANNER_START)][0]
    check(banner.startswith("%s%s: " % (BANNER_START, version)),
          "the banner %r does not name the package's version %s" % (banner, version))
    check(loaded_from(files, "plain pd", lines) == folder,
          "a plain pd loaded quillo~ from elsewhere than %s:\n%s" % (folder, "\n".join(lines)))
    check(os.path.join(folder, module) in files, "%s was not loaded" % module)
    check(array == EXPECTED, "the stroke wrote %s, expected %s" % (array, EXPECTED))
    check(help_from(files, "plain pd", lines) == folder,
          "right-click Help did not open %s/%s:\n%s" % (folder, HELP, "\n".join(lines)))
    print("installed: a plain pd loads %s, writes %s exactly, right-click Help opens %s; "
          "the examples open clean" % (os.path.join(folder, module), EXPECTED,
                                       os.path.join(folder, HELP)))


def test_search_order(folder, tmp):
    results = []
    # (what, where the copy goes under HOME, extra Pd flags, which one Pd must load)
    cases = [
        ("per-user copy in ~/.local/lib/pd/extra", ".local/lib/pd/extra", [], "copy"),
        ("per-user copy in ~/pd-externals", "pd-externals", [], "copy"),
        ("deken's ~/Documents/Pd/externals, not on Pd's path", "Documents/Pd/externals", [],
         "package"),
        ("deken's ~/Documents/Pd/externals on Pd's path", "Documents/Pd/externals",
         ["-path", "HOME/Documents/Pd/externals"], "copy"),
    ]
    for n, (what, where, flags, winner) in enumerate(cases):
        run_dir = os.path.join(tmp, "order%d" % n)
        home = os.path.join(run_dir, "home")
        copy = os.path.join(home, where, "quillo~")
        shutil.copytree(host(folder), copy)
        flags = [f.replace("HOME", home) for f in flags]
        lines, files, array = run_stroke(run_dir, home, flags)
        check_clean(lines, what)
        check(array == EXPECTED, "%s: the stroke wrote %s" % (what, array))
        got = loaded_from(files, what, lines)
        want = copy if winner == "copy" else folder
        check(got == want, "%s: Pd loaded quillo~ from %s, expected %s:\n%s"
              % (what, got, want, "\n".join(lines)))
        check(help_from(files, what, lines) == want,
              "%s: right-click Help came from elsewhere than %s" % (what, want))
        results.append("%s: Pd loads %s" % (what, "the copy" if winner == "copy"
                                             else "the package"))
    for r in results:
        print("search order: " + r)


CASES = {"plain": test_plain, "search-order": test_search_order}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", default=PACKAGE_DIR,
                        help="the package's folder, as the Pd under test sees it")
    parser.add_argument("--root", default="/", help="the root the package is unpacked into")
    parser.add_argument("--pd", default="pd", help="the command that runs Pd")
    parser.add_argument("cases", nargs="*", metavar="CASE", help=" ".join(CASES))
    args = parser.parse_args()
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error("unknown case %s (cases: %s)" % (", ".join(unknown), ", ".join(CASES)))
    global PD, ROOT
    PD, ROOT = shlex.split(args.pd), os.path.abspath(args.root)
    check(shutil.which(PD[0]) is not None, "%s is not installed (Debian: puredata-core)" % PD[0])
    folder = os.path.abspath(args.folder)
    check(os.path.isdir(host(folder)), "nothing installed at %s" % host(folder))
    failed = 0
    for name in args.cases or list(CASES):
        with tempfile.TemporaryDirectory(prefix="pd-quillo-test-") as tmp:
            try:
                CASES[name](folder, tmp)
                print("%s: ok" % name)
            except Failure as e:
                print("%s: FAILED: %s" % (name, e))
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
