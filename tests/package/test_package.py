#!/usr/bin/env python3
"""Package tests for quillo~: what a Pd user gets, checked in real Pd 0.53.

    test_package.py help    --source DIR --module-dir DIR
    test_package.py install --source DIR --build DIR
    test_package.py deken   --source DIR --build DIR
    test_package.py picture --source DIR --module-dir DIR

help     opens the help patch headless; every object must be created, no error
         printed, and its live example must draw a stroke into its array.
install  installs into a fresh home, once by the default prefix (a fresh
         configure with that HOME) and once with --prefix ~/pd-externals; a plain
         `pd` (no -path) must then find [quillo~ x] and its help patch.
deken    builds the `deken` target and checks both archives: one top folder
         quillo~/, the four files byte for byte, the objects list; the unpacked
         binary archive must load in Pd.
picture  runs the demo patch and draws it: the result must be the committed
         docs/strokes.svg that the README shows.

Each exits non-zero with a message on the first failure. Pd missing is a failure.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

BANNER = "[quillo~] 0.5.0: Pd port of Vorlix class by Quelmar"
PACKAGE_FILES = ["quillo~.pd_linux", "quillo~-help.pd", "README.md", "LICENSE"]
HELP_ARRAY = "quillo-help-a"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def pd_binary():
    pd = shutil.which("pd")
    check(pd is not None, "pd is not installed (Debian: puredata-core); these tests need it")
    return pd


def run_pd(args, env=None, timeout=60):
    """Runs headless Pd to its quit; returns its console lines."""
    cmd = [pd_binary(), "-nogui", "-noaudio", "-noprefs", "-nrt", "-batch", "-stderr"] + args
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=env, timeout=timeout, text=True)
    except subprocess.TimeoutExpired:
        raise Failure(f"Pd did not quit within {timeout} s: {' '.join(cmd)}")
    lines = proc.stdout.splitlines()
    check(proc.returncode == 0,
          f"Pd exited with {proc.returncode}:\n" + "\n".join(lines))
    return lines


def check_clean_console(lines, what):
    """The banner exactly once, nothing failed to create, no error posted."""
    text = "\n".join(lines)
    check(lines.count(BANNER) == 1, f"{what}: the load banner is not there once:\n{text}")
    bad = [l for l in lines if "couldn't create" in l or l.startswith("error")
           or "bad arguments" in l or "no such" in l]
    check(not bad, f"{what}: Pd reported problems:\n{text}")


def write_patch(path, lines):
    with open(path, "w") as f:
        f.write("#N canvas 0 50 450 300 12;\n")
        for line in lines:
            f.write(line + "\n")


def quit_patch(path, after_ms, before_quit=()):
    """A patch that, after_ms after loading, sends `before_quit` and quits Pd."""
    objs = ["#X obj 10 10 loadbang;", f"#X obj 10 40 delay {after_ms};",
            "#X obj 10 70 t b b;", "#X msg 10 130 \\; pd quit;"]
    conns = ["#X connect 0 0 1 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;"]
    if before_quit:
        objs.append("#X msg 100 100 " + " \\, ".join(before_quit) + ";")
        objs.append("#X obj 100 160 soundfiler;")
        conns += ["#X connect 2 1 4 0;", "#X connect 4 0 5 0;"]
    write_patch(path, objs + conns)


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", f"{path}: not a WAV file")
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
            return list(struct.unpack(f"<{len(body) // 4}f", body))
        pos += 8 + size + (size & 1)
    raise Failure(f"{path}: no data chunk")


def test_help(args, tmp):
    help_patch = os.path.join(args.source, "help", "quillo~-help.pd")
    check(os.path.exists(help_patch), f"no help patch at {help_patch}")
    wav = os.path.join(tmp, "help-a.wav")
    driver = os.path.join(tmp, "driver.pd")
    # The live example's head sweeps the 100 elements in 4 s; after 4.5 s the
    # whole array holds its stroke. DSP is switched on as a user would.
    quit_patch(driver, 4500, [f"write -bytes 4 {wav} {HELP_ARRAY}"])
    lines = run_pd(["-path", args.module_dir, "-open", help_patch, "-open", driver,
                    "-send", "pd dsp 1"])
    check_clean_console(lines, "help patch")
    values = read_float_wav(wav)
    check(len(values) == 100, f"{HELP_ARRAY} has {len(values)} elements, expected 100")
    written = [v for v in values if v != 0.0]
    check(len(written) >= 90,
          f"the live example wrote only {len(written)} of 100 elements: {values}")
    check(max(abs(v) for v in values) <= 0.8 + 1e-6 and max(values) > 0.5 and min(values) < -0.5,
          f"the live example's stroke is not its cosine of amplitude 0.8: {values}")


def plain_pd_finds_quillo(home, tmp, help_dir=None):
    """Console of a plain `pd` (no -path) run with HOME=home on [quillo~ x]."""
    patch = os.path.join(tmp, "plain.pd")
    write_patch(patch, ["#X obj 10 10 quillo~ x;"])
    quit_now = os.path.join(tmp, "quit.pd")
    quit_patch(quit_now, 1)
    env = dict(os.environ, HOME=home)
    args = ["-open", patch]
    if help_dir:
        args += ["-open", os.path.join(help_dir, "quillo~-help.pd")]
    return run_pd(args + ["-open", quit_now], env=env)


def check_installed_folder(folder):
    check(os.path.isdir(folder), f"nothing installed at {folder}")
    present = sorted(os.listdir(folder))
    check(present == sorted(PACKAGE_FILES),
          f"{folder} holds {present}, expected {sorted(PACKAGE_FILES)}")


def test_install(args, tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    before = plain_pd_finds_quillo(home, tmp)
    check(any("couldn't create" in l for l in before),
          "Pd finds quillo~ before it is installed (is it installed system-wide?), "
          "so this test cannot show what the install does:\n" + "\n".join(before))

    # The default prefix: a fresh configure by a user whose home is `home`.
    build = os.path.join(tmp, "build")
    env = dict(os.environ, HOME=home)
    for cmd in (["cmake", "-S", args.source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DQUILLO_BUILD_TESTS=OFF", "-DQUILLO_BUILD_BENCHMARKS=OFF"],
                ["cmake", "--build", build, "--target", "quillo_module"],
                ["cmake", "--install", build]):
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        check(proc.returncode == 0, f"{' '.join(cmd)} failed:\n{proc.stdout}")
    folder = os.path.join(home, ".local", "lib", "pd", "extra", "quillo~")
    check_installed_folder(folder)
    check_clean_console(plain_pd_finds_quillo(home, tmp, help_dir=folder),
                        "after cmake --install with the default prefix")

    # A prefix given at install time, from the test's own build folder.
    home2 = os.path.join(tmp, "home2")
    prefix = os.path.join(home2, "pd-externals")
    proc = subprocess.run(["cmake", "--install", args.build, "--prefix", prefix],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(proc.returncode == 0, f"cmake --install --prefix failed:\n{proc.stdout}")
    check_installed_folder(os.path.join(prefix, "quillo~"))
    check_clean_console(plain_pd_finds_quillo(home2, tmp), "after cmake --install --prefix")


def zip_layout(path):
    check(os.path.exists(path), f"no archive {path}")
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        tops = {n.split("/", 1)[0] for n in z.namelist()}
        check(tops == {"quillo~"}, f"{path}: top-level entries {sorted(tops)}, expected quillo~/")
        return {n.split("/", 1)[1]: z.read(n) for n in names}


def test_deken(args, tmp):
    proc = subprocess.run(["cmake", "--build", args.build, "--target", "deken"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(proc.returncode == 0, f"the deken target failed:\n{proc.stdout}")
    binary = os.path.join(args.build, "quillo~[v0.5.0](Linux-amd64-32).dek")
    sources = os.path.join(args.build, "quillo~[v0.5.0](Sources).dek")

    files = zip_layout(binary)
    check(sorted(files) == sorted(PACKAGE_FILES),
          f"{binary} holds {sorted(files)}, expected {sorted(PACKAGE_FILES)}")
    originals = {"quillo~.pd_linux": os.path.join(args.build, "quillo~", "quillo~.pd_linux"),
                 "quillo~-help.pd": os.path.join(args.source, "help", "quillo~-help.pd"),
                 "README.md": os.path.join(args.source, "README.md"),
                 "LICENSE": os.path.join(args.source, "LICENSE")}
    for name, original in originals.items():
        with open(original, "rb") as f:
            check(files[name] == f.read(), f"{name} in the archive differs from {original}")
    with open(binary + ".txt") as f:
        objects = f.read()
    check(objects.startswith("quillo~\t") and len(objects.strip()) > len("quillo~\t"),
          f"objects list {binary}.txt does not describe quillo~: {objects!r}")

    src = zip_layout(sources)
    for needed in ("CMakeLists.txt", "src/quillo~.cpp", "src/engine/write_block.hpp",
                   "cmake/install.cmake", "help/quillo~-help.pd", "LICENSE", "README.md"):
        check(needed in src, f"{sources} lacks quillo~/{needed}")
    check(not any(n.startswith(("build", "out/")) for n in src),
          f"{sources} holds build output")

    # What the package manager does: unpack into a folder Pd searches.
    home = os.path.join(tmp, "home")
    with zipfile.ZipFile(binary) as z:
        z.extractall(os.path.join(home, "pd-externals"))
    module = os.path.join(home, "pd-externals", "quillo~", "quillo~.pd_linux")
    os.chmod(module, 0o755)
    check_clean_console(plain_pd_finds_quillo(home, tmp), "the unpacked package")


def test_picture(args, tmp):
    out = os.path.join(tmp, "out")
    os.makedirs(out)
    lines = run_pd(["-r", "64000", "-path", args.module_dir,
                    "-open", os.path.join(args.source, "demo", "strokes.pd"),
                    "-send", f"demo-dir symbol {out}"])
    check_clean_console([l for l in lines if "biggest amplitude" not in l], "demo patch")
    svg = os.path.join(tmp, "strokes.svg")
    proc = subprocess.run([sys.executable, os.path.join(args.source, "scripts", "render_arrays.py"),
                           out, "--svg", svg, "--quiet"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(proc.returncode == 0, f"render_arrays.py failed:\n{proc.stdout}")
    with open(svg) as f:
        drawn = f.read()
    with open(os.path.join(args.source, "docs", "strokes.svg")) as f:
        committed = f.read()
    check(drawn == committed,
          "the demo now draws another picture than docs/strokes.svg; if the change is "
          "meant, refresh it with: bash scripts/demo.sh --update-docs")


TESTS = {"help": test_help, "install": test_install, "deken": test_deken,
         "picture": test_picture}


def main():
    parser = argparse.ArgumentParser(description="quillo~ package tests")
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--source", required=True)
    parser.add_argument("--build")
    parser.add_argument("--module-dir")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix=f"quillo-{args.test}-") as tmp:
        try:
            TESTS[args.test](args, tmp)
        except Failure as failure:
            print(f"FAIL {args.test}: {failure}")
            return 1
    print(f"ok {args.test}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
