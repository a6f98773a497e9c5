#!/usr/bin/env python3
"""Checks of the build itself, each run as `test_build.py NAME --source DIR`:

googletest_source  A cross build (this machine's compiler, told it builds for
                   Linux, with a root of its own that holds no GoogleTest
                   package) with Debian's GoogleTest sources out of sight:
                   - QUILLO_GOOGLETEST_SOURCE naming a copy of them elsewhere
                     gets the unit tests, GoogleTest built from that copy;
                   - naming a folder without them fails the configure, saying so;
                   - none at all with QUILLO_BUILD_TESTS=ON fails, naming
                     QUILLO_GOOGLETEST_SOURCE; with AUTO the tests are left out
                     and the configure says why.
                   Debian's sources (package googletest, which the copy is
                   made from) are hidden by a private mount namespace
                   (unshare); where none can be made, the check is skipped
                   (exit 77).
presets            CMakePresets.json against cmake/platforms.txt and the
                   scripts: every row a preset builds has a configure preset of
                   that name, a platform's sets QUILLO_PLATFORM to the row, each
                   builds in build/PRESET (build/ for default), and every
                   `cmake --preset NAME` in the scripts names a preset that
                   cmake lists.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

DEBIAN_GOOGLETEST = "/usr/src/googletest"
SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ------------------------------------------------------- googletest_source

def hider(tmp):
    """The command prefix under which DEBIAN_GOOGLETEST is out of sight, or
    None when it cannot be hidden."""
    if not shutil.which("unshare"):
        return None
    empty = os.path.join(tmp, "empty")
    os.makedirs(empty)
    prefix = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
              'mount --bind "$0" "$1" && shift && exec "$@"', empty, DEBIAN_GOOGLETEST]
    probe = subprocess.run(prefix + ["ls", "-A", DEBIAN_GOOGLETEST], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    if probe.returncode != 0 or probe.stdout.strip():
        return None
    return prefix


def configure(prefix, source, build, options):
    cmd = prefix + ["cmake", "-S", source, "-B", build] + options
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc.returncode, proc.stdout


def test_googletest_source(args, tmp):
    check(os.path.exists(os.path.join(DEBIAN_GOOGLETEST, "CMakeLists.txt")),
          "no GoogleTest sources in %s to copy elsewhere (Debian: googletest; "
          "scripts/setup.sh --dev installs it)" % DEBIAN_GOOGLETEST)
    prefix = hider(tmp)
    if prefix is None:
        print("build.googletest_source: %s cannot be hidden here (no unshare, or no user "
              "namespaces): skipped" % DEBIAN_GOOGLETEST)
        return SKIP
    root = os.path.join(tmp, "root")
    os.makedirs(root)
    toolchain = os.path.join(tmp, "cross.cmake")
    with open(toolchain, "w") as f:
        f.write("set(CMAKE_SYSTEM_NAME Linux)\n"
                "set(CMAKE_SYSTEM_PROCESSOR x86_64)\n"
                "set(CMAKE_FIND_ROOT_PATH %s)\n" % root +
                "".join("set(CMAKE_FIND_ROOT_PATH_MODE_%s ONLY)\n" % m
                        for m in ("LIBRARY", "INCLUDE", "PACKAGE")) +
                "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n")
    common = ["-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DQUILLO_BUILD_BENCHMARKS=OFF"]
    if args.pd_include:
        common.append("-DQUILLO_PD_INCLUDE_DIR=" + args.pd_include)

    # Sources elsewhere, named: the tests, GoogleTest from there.
    copy = os.path.join(tmp, "elsewhere", "googletest")
    shutil.copytree(DEBIAN_GOOGLETEST, copy, symlinks=True)
    build = os.path.join(tmp, "named")
    status, out = configure(prefix, args.source, build,
                            common + ["-DQUILLO_GOOGLETEST_SOURCE=" + copy])
    check(status == 0, "a cross build with QUILLO_GOOGLETEST_SOURCE=%s failed to configure:\n%s"
          % (copy, out))
    check("quillo~: TESTS ON" in out,
          "a cross build with GoogleTest's sources in QUILLO_GOOGLETEST_SOURCE=%s builds no "
          "tests:\n%s" % (copy, out))
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    check(re.search(r"^gtest_SOURCE_DIR:STATIC=%s/googletest$" % re.escape(copy), cache, re.M),
          "GoogleTest was not taken from %s:\n%s" % (copy, "\n".join(
              l for l in cache.splitlines() if "gtest" in l.lower())))
    check(glob.glob(os.path.join(build, "tests", "unit", "**", "engine_unit_tests*"),
                    recursive=True) or
          os.path.exists(os.path.join(build, "tests", "unit", "Makefile")),
          "no unit tests in the build folder %s" % build)
    print("build.googletest_source: sources in %s: TESTS ON, GoogleTest from there" % copy)

    # Named, but nothing there: a loud failure.
    nowhere = os.path.join(tmp, "nowhere")
    status, out = configure(prefix, args.source, os.path.join(tmp, "nowhere-build"),
                            common + ["-DQUILLO_GOOGLETEST_SOURCE=" + nowhere])
    check(status != 0 and "QUILLO_GOOGLETEST_SOURCE" in out and nowhere in out,
          "a cross build with QUILLO_GOOGLETEST_SOURCE=%s (no sources there) did not fail "
          "naming it (exit %d):\n%s" % (nowhere, status, out))
    print("build.googletest_source: sources named but missing: the configure fails, saying so")

    # None anywhere: ON fails naming the variable; AUTO says why it leaves them out.
    status, out = configure(prefix, args.source, os.path.join(tmp, "on-build"),
                            common + ["-DQUILLO_BUILD_TESTS=ON"])
    check(status != 0 and "QUILLO_GOOGLETEST_SOURCE" in out,
          "a cross build with QUILLO_BUILD_TESTS=ON and no GoogleTest sources did not fail "
          "naming QUILLO_GOOGLETEST_SOURCE (exit %d):\n%s" % (status, out))
    status, out = configure(prefix, args.source, os.path.join(tmp, "auto-build"), common)
    check(status == 0 and "quillo~: TESTS OFF" in out and "QUILLO_GOOGLETEST_SOURCE" in out,
          "a cross build with no GoogleTest sources and QUILLO_BUILD_TESTS=AUTO did not say "
          "why it leaves the tests out (exit %d):\n%s" % (status, out))
    print("build.googletest_source: no sources: ON fails, AUTO leaves the tests out and says why")
    return 0


# ------------------------------------------------------- presets

def platform_rows(source):
    rows = []
    with open(os.path.join(source, "cmake", "platforms.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            check(len(fields) == 9, "cmake/platforms.txt: %r has %d columns, not 9"
                  % (line.strip(), len(fields)))
            rows.append(dict(zip(["name", "preset", "system", "processor", "float", "toolchain",
                                  "module", "deken", "emulator"], fields)))
    return rows


def resolved(presets, name, source):
    """A configure preset with what it inherits: (binary folder, cache variables)."""
    by_name = {p["name"]: p for p in presets}
    check(name in by_name, "CMakePresets.json has no configure preset %r" % name)
    chain, todo = [], [name]
    while todo:
        p = by_name[todo.pop(0)]
        chain.append(p)
        inherits = p.get("inherits", [])
        todo += [inherits] if isinstance(inherits, str) else inherits
    binary, cache = None, {}
    for p in reversed(chain):
        binary = p.get("binaryDir", binary)
        for k, v in p.get("cacheVariables", {}).items():
            cache[k] = v["value"] if isinstance(v, dict) else v
    check(binary, "preset %r has no binaryDir" % name)
    binary = binary.replace("${sourceDir}", source).replace("${presetName}", name)
    return os.path.normpath(binary), cache


def test_presets(args, tmp):
    source = os.path.realpath(args.source)
    with open(os.path.join(source, "CMakePresets.json")) as f:
        presets = json.load(f)["configurePresets"]
    listed = subprocess.run(["cmake", "--list-presets"], cwd=source, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(listed.returncode == 0, "cmake --list-presets failed:\n" + listed.stdout)
    names = set(re.findall(r'^\s+"([^"]+)"', listed.stdout, re.M))

    for name in [p["name"] for p in presets if not p.get("hidden")]:
        binary, _ = resolved(presets, name, source)
        wanted = os.path.join(source, "build") if name == "default" else \
            os.path.join(source, "build", name)
        check(binary == wanted, "preset %s builds in %s, not %s" % (name, binary, wanted))

    for row in platform_rows(source):
        if row["preset"] == "-":
            continue
        check(row["preset"] in names, "cmake/platforms.txt's %s is built by preset %r, which "
              "cmake --list-presets does not list" % (row["name"], row["preset"]))
        _, cache = resolved(presets, row["preset"], source)
        if row["preset"] != "default":
            check(cache.get("QUILLO_PLATFORM") == row["name"],
                  "preset %s sets QUILLO_PLATFORM=%r, not %r" % (
                      row["preset"], cache.get("QUILLO_PLATFORM"), row["name"]))
        if row["toolchain"] != "-":
            check(os.path.exists(os.path.join(source, "cmake", "toolchains",
                                              row["toolchain"] + ".cmake")),
                  "%s's toolchain file cmake/toolchains/%s.cmake does not exist"
                  % (row["name"], row["toolchain"]))

    called = set()
    scripts = glob.glob(os.path.join(source, "scripts", "**", "*.sh"), recursive=True) + \
        glob.glob(os.path.join(source, "fuzz", "*.sh")) + [os.path.join(source, ".ci", "run")]
    for script in scripts:
        with open(script) as f:
            text = f.read()
        for name in re.findall(r"cmake --preset ([A-Za-z0-9_-]+)", text):
            check(name in names, "%s calls cmake --preset %s, which cmake does not list"
                  % (os.path.relpath(script, source), name))
            called.add(name)
    check(called, "no script calls cmake --preset")
    print("build.presets: %d presets, each in build/PRESET; every platform row's preset sets "
          "its QUILLO_PLATFORM; the scripts call %s" % (len(names), ", ".join(sorted(called))))
    return 0


TESTS = {"googletest_source": test_googletest_source, "presets": test_presets}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--source", required=True)
    parser.add_argument("--pd-include", default="")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quillo-build-") as tmp:
        try:
            return TESTS[args.test](args, tmp)
        except Failure as e:
            print("build.%s: FAILED: %s" % (args.test, e))
            return 1


if __name__ == "__main__":
    sys.exit(main())
