#!/usr/bin/env python3
"""Package tests for quillo~: what a Pd user gets, checked in real Pd 0.53.

    test_package.py help    --source DIR --module-dir DIR
    test_package.py install --source DIR --build DIR
    test_package.py deken   --source DIR --build DIR
    test_package.py picture --source DIR --module-dir DIR
    test_package.py gui     --source DIR --module-dir DIR --artefacts DIR
    test_package.py plain_build --source DIR
    test_package.py claims  --source DIR --archive FILE.dek

help     runs the help patch headless with DSP on (each run with a few objects
         added that write its $0 arrays to files): the main example must draw
         the ramps, and after "interp 0" the steps, that its comments describe;
         and the wrap examples,
         clicked one by one, must draw what their comments say. Every object
         must be created and no error printed.
install  installs into a fresh home, once by the default prefix (a fresh
         configure with that HOME) and once with --prefix ~/pd-externals; a plain
         `pd` (no -path) must then find [quillo~ x], and its help and example
         patches must open clean from the installed folder, the examples also
         from the help patch's own message boxes.
deken    builds the `deken` target and checks both archives: one top folder
         quillo~/, the module and each document byte for byte, the objects
         list; the unpacked binary archive must load in Pd; its README must be
         the user's (no development material, no name or link that is not in
         the package) and its CHANGELOG must name the module's version first.
picture  runs the demo patch at 64 and at 44.1 kHz: the arrays must be the same
         bits, and their picture the committed docs/strokes.svg that the README
         shows; opened without the headless run's messages, it must not switch
         DSP on.
gui      opens the help patch in Pd with its real GUI on a virtual X display
         (Xvfb): the window must appear, no Tcl error, no "couldn't create" and
         no other error may reach the Pd window, and the graphs must change once
         DSP is on. The example patches and the demo are opened the same way.
         Screenshots of the help window (DSP off and on), of each subpatch and
         of each example are kept in the artefacts folder as PNG. Every window
         must fit a 1366x768 screen (with a title bar) and draw nothing
         outside its canvas.
claims   checks that the README and the CHANGELOG inside an archive (the
         deken target's, or the one for every platform) describe what it
         holds: the modules of the tags in its name, and every file named.
         deken runs the same check on the archive it builds.
plain_build
         configures and builds from source as a user without GoogleTest and
         Google Benchmark would: the module must build, no test or benchmark;
         configured again once the libraries are there, the folder must get
         its tests.

Each exits non-zero with a message on the first failure. Pd missing is a failure.
"""
import argparse
import os
import re
import time
import zlib
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillo_project import BANNER, JOBS, VERSION  # noqa: E402

# Each file of the package and where it comes from in the source tree.
PACKAGE_SOURCES = {"quillo~-help.pd": "help/quillo~-help.pd",
                   "quillo~-looper.pd": "help/quillo~-looper.pd",
                   "quillo~-drawing.pd": "help/quillo~-drawing.pd",
                   "README.md": "package/README.md",
                   "CHANGELOG.md": "CHANGELOG.md",
                   "LICENSE": "LICENSE"}
PACKAGE_FILES = ["quillo~.pd_linux"] + list(PACKAGE_SOURCES)
PACKAGE_PATCHES = [f for f in PACKAGE_SOURCES if f.endswith(".pd")]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def pd_command():
    """The command that runs Pd as a user would: QUILLO_PD, else pd on PATH."""
    pd = shlex.split(os.environ.get("QUILLO_PD", "")) or ["pd"]
    check(shutil.which(pd[0]) is not None,
          f"{pd[0]} cannot be run (Debian: puredata-core, or set QUILLO_PD); these tests need it")
    return pd


def run_pd(args, env=None, timeout=60):
    """Runs headless Pd to its quit; returns its console lines."""
    cmd = pd_command() + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-batch", "-stderr"] + args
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


OBJECT_LINE = ("#X obj ", "#X msg ", "#X text ", "#X floatatom ", "#X symbolatom ",
               "#X listbox ", "#X scalar ", "#X restore ")


def patch_records(text):
    """The patch's records (one per ';'-ended line of the file), as written."""
    records, current = [], ""
    for line in text.splitlines(keepends=True):
        current += line
        if current.rstrip().endswith(";") and not current.rstrip().endswith("\\;"):
            records.append(current)
            current = ""
    check(not current.strip(), "the help patch ends in the middle of a record")
    return records


class PatchCanvases:
    """The top level and each [pd NAME] subpatch of a patch: the objects of
    each, numbered as Pd numbers them for connections, and a way to add
    objects and connections to any of them."""

    def __init__(self, text):
        self.records = patch_records(text)
        self.canvases = {}     # name -> [record index of each object]
        self.ends = {}         # name -> record index before which to add
        stack = []
        for k, rec in enumerate(self.records):
            if rec.startswith("#N canvas"):
                stack.append((k, []))
                continue
            if rec.startswith("#X restore"):
                _, objects = stack.pop()
                m = re.match(r"#X restore -?\d+ -?\d+ pd (\S+);", rec)
                if m:
                    self.canvases[m.group(1)] = objects
                    self.ends[m.group(1)] = k
            if rec.startswith(OBJECT_LINE) and stack:
                stack[-1][1].append(k)
        self.canvases["top"] = stack[0][1]
        self.ends["top"] = len(self.records)
        self.added = {}
        self.added_objects = {}

    def find(self, canvas, pattern):
        """Pd's number of the one object in `canvas` whose record matches."""
        hits = [n for n, k in enumerate(self.canvases[canvas])
                if re.search(pattern, self.records[k])]
        check(len(hits) == 1, f"{canvas}: {len(hits)} objects match {pattern!r}")
        return hits[0]

    def add(self, canvas, records):
        """Adds object records (and connections given as (from, outlet, to,
        inlet), where a negative number means the added object -1-n) to canvas."""
        objects, connections = records
        base = len(self.canvases[canvas]) + self.added_objects.get(canvas, 0)
        self.added_objects[canvas] = self.added_objects.get(canvas, 0) + len(objects)
        lines = [r + "\n" for r in objects]
        for a, outlet, b, inlet in connections:
            a = base + (-1 - a) if a < 0 else a
            b = base + (-1 - b) if b < 0 else b
            lines.append(f"#X connect {a} {outlet} {b} {inlet};\n")
        self.added.setdefault(canvas, []).extend(lines)

    def text(self):
        out = []
        for k, rec in enumerate(self.records):
            for name, end in self.ends.items():
                if end == k and name in self.added:
                    out.extend(self.added[name])
            out.append(rec)
        out.extend(self.added.get("top", []))
        return "".join(out)


def dump_array_records(receiver, array, wav):
    """Objects that write the local array `array` ($0 names) to wav on a bang."""
    return ([f"#X obj 0 0 r {receiver};", f"#X obj 0 0 symbol \\$0-{array};",
             f"#X obj 0 0 list prepend write -bytes 4 {wav};", "#X obj 0 0 list trim;",
             "#X obj 0 0 soundfiler;"],
            [(-1, 0, -2, 0), (-2, 0, -3, 0), (-3, 0, -4, 0), (-4, 0, -5, 0)])


def run_help(args, tmp, tag, rate, sends, seconds, dumps):
    """Runs the help patch headless at `rate` with DSP on, sends `sends` at
    load, and after `seconds` writes each (canvas, array) of `dumps` to a file;
    returns {array: values}."""
    help_patch = os.path.join(args.source, "help", "quillo~-help.pd")
    check(os.path.exists(help_patch), f"no help patch at {help_patch}")
    with open(help_patch) as f:
        patch = PatchCanvases(f.read())
    files = {}
    for canvas, array in dumps:
        files[array] = os.path.join(tmp, f"{tag}-{array}.wav")
        patch.add(canvas, dump_array_records("quillo-test-dump", array, files[array]))
    for canvas, receiver, pattern, inlet in sends.get("wiring", []):
        target = patch.find(canvas, pattern)
        patch.add(canvas, ([f"#X obj 0 0 r {receiver};"], [(-1, 0, target, inlet)]))
    # Saved beside the original, so that the patch's folder is the same.
    wrapped = os.path.join(tmp, f"{tag}-quillo~-help.pd")
    with open(wrapped, "w") as f:
        f.write(patch.text())
    driver = os.path.join(tmp, f"{tag}-driver.pd")
    write_patch(driver, ["#X obj 10 10 loadbang;", f"#X obj 10 40 delay {seconds * 1000};",
                         "#X obj 10 70 t b b;", "#X msg 10 130 \\; pd quit;",
                         "#X msg 100 100 \\; quillo-test-dump bang;",
                         "#X connect 0 0 1 0;", "#X connect 1 0 2 0;",
                         "#X connect 2 0 3 0;", "#X connect 2 1 4 0;"])
    pd_args = ["-r", str(rate), "-path", args.module_dir, "-open", wrapped, "-open", driver,
               "-send", "pd dsp 1"]
    for message in sends.get("messages", []):
        pd_args += ["-send", message]
    lines = run_pd(pd_args)
    check_clean_console(lines, f"help patch ({tag})")
    return {array: read_float_wav(path) for array, path in files.items()}


def main_example_expected(interp):
    """What the main example leaves after one sweep: landings on every 10th
    element, each holding 0.8 cos(2 pi L / 100), the gaps ramped or held."""
    import math
    landing = [0.8 * math.cos(2 * math.pi * L / 100) for L in range(0, 101, 10)]
    expected = []
    for i in range(100):
        k, r = divmod(i, 10)
        a, b = landing[k], landing[k + 1]
        expected.append(a + (b - a) * r / 10 if interp else a)
    return expected


def test_help(args, tmp):
    # The main example, as a user finds it (interp 1), and after "interp 0";
    # at 48 kHz, where the looper's array must follow the rate.
    for interp in (1, 0):
        sends = {} if interp else {
            "wiring": [("top", "quillo-test-interp", r"quillo~ \\\$0-a", 0)],
            "messages": ["quillo-test-interp interp 0"]}
        arrays = run_help(args, tmp, f"interp{interp}", 48000, sends, 2.5, [("top", "a")])
        values = arrays["a"]
        check(len(values) == 100, f"$0-a has {len(values)} elements, expected 100")
        expected = main_example_expected(interp)
        bad = [(i, v, e) for i, (v, e) in enumerate(zip(values, expected)) if abs(v - e) > 2e-3]
        check(not bad, f"interp {interp}: the main example's sweep is not the "
                       f"{'ramps' if interp else 'steps'} its comments promise "
                       f"(element, found, expected): {bad[:12]}")

    # The wrap examples, each clicked alone in a fresh patch.
    ring = "wrap-and-pen-up"
    cases = [
        # (message box, expected {element: value}, all others 0)
        (r"msg \d+ \d+ -1 \\, 90 0 1 \\, 10 0 500",
         dict([(90, 0.3), (10, -0.5)] +
              [((90 + k) % 100, 0.3 + (-0.5 - 0.3) * k / 20) for k in range(1, 20)])),
        (r"msg \d+ \d+ -1 \\, 25 0 1 \\, 75 0 500",
         dict([(25, -0.35)] + [(25 + k, -0.35 + (0.15 + 0.35) * k / 50) for k in range(1, 51)])),
        (r"msg \d+ \d+ -1 \\, 40 0 1 \\, -0.25 0 300",
         {40: -0.2, 80: 0.2}),
    ]
    for n, (pattern, expected) in enumerate(cases):
        sends = {"wiring": [(ring, "quillo-test-click", pattern, 0)],
                 "messages": ["quillo-test-click bang"]}
        values = run_help(args, tmp, f"ring{n}", 44100, sends, 1.5, [(ring, "ring")])["ring"]
        want = [expected.get(i, 0.0) for i in range(100)]
        bad = [(i, v, e) for i, (v, e) in enumerate(zip(values, want)) if abs(v - e) > 5e-4]
        # Averages of many samples are summed in single precision: a few 1e-5 off.
        check(not bad, f"the wrap example {pattern!r} draws other than its comment says "
                       f"(element, found, expected): {bad[:12]}")


def plain_pd_finds_quillo(home, tmp, help_dir=None):
    """Console of a plain `pd` (no -path) run with HOME=home on [quillo~ x]."""
    patch = os.path.join(tmp, "plain.pd")
    write_patch(patch, ["#X obj 10 10 quillo~ x;"])
    quit_now = os.path.join(tmp, "quit.pd")
    quit_patch(quit_now, 1)
    env = dict(os.environ, HOME=home)
    args = ["-open", patch]
    if help_dir:
        for name in PACKAGE_PATCHES:
            args += ["-open", os.path.join(help_dir, name)]
    return run_pd(args + ["-open", quit_now], env=env)


def check_installed_folder(folder):
    check(os.path.isdir(folder), f"nothing installed at {folder}")
    present = sorted(os.listdir(folder))
    check(present == sorted(PACKAGE_FILES),
          f"{folder} holds {present}, expected {sorted(PACKAGE_FILES)}")


def check_examples_open(folder, module_dir, tmp):
    """The help patch in an installed folder opens both examples."""
    from test_help_walk import HELP, run_walk, help_walks
    walk = next(w for w in help_walks(44100) if w.name == "help: examples")
    check(walk.patch == HELP, "the examples walk is not on the help patch")
    run_walk(walk, folder, module_dir, 44100, tmp)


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
    check_examples_open(folder, os.path.join(build, "quillo~"), tmp)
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
    binary = os.path.join(args.build, f"quillo~[v{VERSION}](Linux-amd64-32).dek")
    sources = os.path.join(args.build, f"quillo~[v{VERSION}](Sources).dek")

    files = zip_layout(binary)
    check(sorted(files) == sorted(PACKAGE_FILES),
          f"{binary} holds {sorted(files)}, expected {sorted(PACKAGE_FILES)}")
    originals = {name: os.path.join(args.source, path) for name, path in PACKAGE_SOURCES.items()}
    originals["quillo~.pd_linux"] = os.path.join(args.build, "quillo~", "quillo~.pd_linux")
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
    check_user_docs(files)
    check_package_claims(files, binary)


def check_user_docs(files):
    """The package's README is the user's: every file it names and every link
    it makes is in the package, it carries none of the development material,
    and the CHANGELOG's newest version is the one the module announces."""
    readme = files["README.md"].decode()
    links = re.findall(r"\]\(([^)#]+)\)", re.sub(r"`[^`]*`", "", readme))
    missing = [l for l in links if "://" not in l and l not in files]
    check(not missing, f"the package README links to files not in the package: {missing}")
    named = set(re.findall(r"`(quillo~[^`/]*\.pd(?:_linux)?|[A-Z]+\.md|LICENSE)`", readme))
    check(named and named <= set(files),
          f"the package README names files not in the package: {sorted(named - set(files))}")
    developer = [w for w in ("fuzz", "soak", "valgrind", "benchmark", "ctest", "sanitizer")
                 if w in readme.lower()]
    check(not developer, f"the package README carries development material: {developer}")
    versions = re.findall(r"^## (\d+\.\d+\.\d+)", files["CHANGELOG.md"].decode(), re.M)
    check(versions and versions[0] == BANNER.split()[1].rstrip(":"),
          f"the CHANGELOG's newest version {versions[:1]} is not the banner's {BANNER}")


def module_table(readme):
    """The README's table of modules: {file: deken tag}."""
    return dict(re.findall(r"^\| `(quillo~\.[^`]+)` \| [^|]+ \| `([^`]+)` \|$", readme, re.M))


def check_package_claims(files, archive):
    """What the README and the CHANGELOG inside the archive say it holds is
    what it holds: the modules of the tags in its name, by the README's
    table, and every other file they name; each module the CHANGELOG names
    is in that table, and the archive the deken target makes is described
    as holding its one module."""
    readme, changes = files["README.md"].decode(), files["CHANGELOG.md"].decode()
    table = module_table(readme)
    check(table, "the package README has no table of modules and their tags")
    tags = re.findall(r"\(([A-Za-z0-9]+-[A-Za-z0-9]+-\d+)\)", os.path.basename(archive))
    unknown = [t for t in tags if t not in table.values()]
    check(tags and not unknown, f"{archive}: tags {unknown} are in no row of the README's table")
    claimed = {f for f, t in table.items() if t in tags}
    modules = {f for f in files if f.startswith("quillo~.") and f not in PACKAGE_SOURCES}
    check(modules == claimed, f"{archive} holds the modules {sorted(modules)}; by its name and "
                              f"the README's table it holds {sorted(claimed)}")
    others = set(re.findall(r"`(quillo~-[a-z]+\.pd|[A-Z]+\.md|LICENSE)`",
                            readme[readme.index("## In this folder"):]))
    check(others and others <= set(files),
          f"the README's 'In this folder' names {sorted(others - set(files))}, not in {archive}")
    named = set(re.findall(r"`(quillo~\.[a-z0-9_.-]+)`", changes))
    check(named <= set(table), f"the CHANGELOG names modules the README's table does not list: "
                               f"{sorted(named - set(table))}")
    one = re.search(r"`cmake --build build --target deken` packs one machine's module alone "
                    r"\(on Linux amd64,\s+`quillo~\[v" + re.escape(VERSION) +
                    r"\]\(Linux-amd64-32\)\.dek` holds `quillo~\.pd_linux`\)", changes)
    check(one, "the CHANGELOG does not say that the deken target's archive holds one module")


def test_claims(args, tmp):
    check(args.archive, "claims needs --archive FILE.dek")
    check_package_claims(zip_layout(args.archive), args.archive)


def run_demo(args, out, rate):
    os.makedirs(out)
    lines = run_pd(["-r", str(rate), "-path", args.module_dir,
                    "-open", os.path.join(args.source, "demo", "strokes.pd"),
                    "-send", "pd dsp 1", "-send", f"demo-dir symbol {out}"])
    check_clean_console([l for l in lines if "biggest amplitude" not in l],
                        f"demo patch at {rate} Hz")
    files = sorted(f for f in os.listdir(out) if f.endswith(".wav"))
    check(files, f"the demo at {rate} Hz wrote no arrays")
    arrays = {}
    for f in files:
        arrays[f] = read_float_wav(os.path.join(out, f))
    return arrays


def test_picture(args, tmp):
    # Counted in samples, the demo draws the same bits at any sample rate.
    out = os.path.join(tmp, "out")
    at_64k = run_demo(args, out, 64000)
    at_44k = run_demo(args, os.path.join(tmp, "out-44k"), 44100)
    check(sorted(at_64k) == sorted(at_44k), "the demo writes other arrays at 44.1 kHz")
    differ = [f for f in at_64k
              if struct.pack(f"<{len(at_64k[f])}f", *at_64k[f])
              != struct.pack(f"<{len(at_44k[f])}f", *at_44k[f])]
    check(not differ, f"the demo draws other bits at 44.1 kHz than at 64 kHz: {differ}")
    # The heads count samples from 0 at the start, and the recorders see each
    # sample in the block the head gets it (no block of delay on either side).
    slow = at_64k["slow-in-pos.wav"]
    check(slow[:2032] == [k / 32 for k in range(2032)] and set(slow[2032:]) == {-1.0},
          f"the slow head does not move 1/32 element a sample from 0: {slow[:8]}")
    fast = at_64k["fast-in-pos.wav"]
    check(fast[:12] == [-7.0] + [7.0 * k for k in range(10)] + [-1.0],
          f"the fast head does not move 7 elements a sample from -7: {fast[:12]}")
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

    # Opened as a user opens it, the demo leaves DSP alone: a patch loaded
    # first hears every message to Pd, and none may switch DSP on.
    listener = os.path.join(tmp, "listener.pd")
    write_patch(listener, ["#X obj 10 10 r pd;", "#X obj 10 40 route dsp;",
                           "#X obj 10 70 print dsp-message;",
                           "#X obj 100 10 loadbang;", "#X obj 100 40 delay 100;",
                           "#X msg 100 70 \\; pd quit;",
                           "#X connect 0 0 1 0;", "#X connect 1 0 2 0;",
                           "#X connect 3 0 4 0;", "#X connect 4 0 5 0;"])
    lines = run_pd(["-path", args.module_dir, "-open", listener,
                    "-open", os.path.join(args.source, "demo", "strokes.pd")])
    check(not any("dsp-message" in l for l in lines),
          "opening the demo switches DSP on:\n" + "\n".join(lines))


def xwd_to_png(xwd, png_path):
    """Writes an X window dump (ZPixmap, 24 or 32 bits a pixel, as Xvfb gives) as PNG."""
    header = struct.unpack(">25I", xwd[:100])
    (header_size, _, pixmap_format, _, width, height, _, byte_order, _, _, _,
     bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask,
     _, _, ncolors) = header[:20]
    check(pixmap_format == 2 and bits_per_pixel in (24, 32),
          f"unexpected window dump: format {pixmap_format}, {bits_per_pixel} bits a pixel")
    data = xwd[header_size + 12 * ncolors:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [(m, shift(m)) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray(b"\0")
        for x in range(0, len(line), step):
            pixel = int.from_bytes(line[x:x + step], order)
            row += bytes((pixel & m) >> s for m, s in shifts)
        rows.append(bytes(row))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
                + chunk(b"IEND", b""))
    return b"".join(rows)


def tool(name, package):
    path = shutil.which(name)
    check(path is not None, f"{name} is not installed (Debian: {package}); "
                            "bash scripts/setup.sh --dev installs it")
    return path


# The smallest screen every window must fit, and a window manager's title bar.
SCREEN = (1366, 768)
TITLE_BAR = 30

EXAMPLE_PATCHES = [("help", "quillo~-looper.pd"), ("help", "quillo~-drawing.pd"),
                   ("demo", "strokes.pd")]


class GuiSession:
    """Xvfb, and Pd with its GUI on it; the test's plugin logs and relays commands."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.log = os.path.join(tmp, "gui.log")
        self.commands = os.path.join(tmp, "gui.commands")
        open(self.commands, "w").close()
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            [tool("Xvfb", "xvfb"), "-displayfd", str(write_fd), "-screen", "0", "2400x1400x24",
             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}", QUILLO_GUI_LOG=self.log,
                        QUILLO_GUI_COMMANDS=self.commands)
        self.pd = None

    def start_pd(self, args):
        self.pd_output = open(os.path.join(self.tmp, "pd.out"), "w")
        self.pd = subprocess.Popen(pd_command() + ["-noprefs", "-nrt", "-noaudio"] + args,
                                   env=self.env, stdout=self.pd_output,
                                   stderr=subprocess.STDOUT)

    def send(self, message):
        with open(self.commands, "a") as f:
            f.write(message + "\n")

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def windows(self):
        """{title: window id} of the patch windows on the display."""
        proc = subprocess.run([tool("xwininfo", "x11-utils"), "-root", "-tree"], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return {m.group(2): m.group(1) for m in re.finditer(
            r'(0x[0-9a-f]+) "([^"]*)": \("[^"]*" "PatchWindow"\)', proc.stdout)}

    def wait_for_window(self, title_start, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            check(self.pd.poll() is None, "Pd quit before its window appeared:\n"
                  + "\n".join(self.log_lines()))
            for title, wid in self.windows().items():
                if title.startswith(title_start):
                    return wid
            time.sleep(0.2)
        raise Failure(f"no window '{title_start}...' within {seconds} s; windows: "
                      f"{sorted(self.windows())}; Pd window:\n" + "\n".join(self.log_lines()))

    def check_fits(self, wid, title_start):
        """The window, with its menu bar, fits a 1366x768 screen below a
        title bar (30 pixels), and all it draws lies inside its canvas."""
        proc = subprocess.run([tool("xwininfo", "x11-utils"), "-id", wid], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        geometry = {k: int(v) for k, v in re.findall(
            r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", proc.stdout)}
        x, y = geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"]
        w, h = geometry["Width"], geometry["Height"]
        check(w <= SCREEN[0] and h <= SCREEN[1] - TITLE_BAR and x + w <= SCREEN[0]
              and y + h <= SCREEN[1],
              f"the window '{title_start}' is {w}x{h} at +{x}+{y}: it does not fit a "
              f"{SCREEN[0]}x{SCREEN[1]} screen with a {TITLE_BAR}-pixel title bar")
        seen = len(self.log_lines())
        self.send("tcl ::quillo_test_sizes")
        deadline = time.time() + 10
        while time.time() < deadline:
            for line in self.log_lines()[seen:]:
                m = re.search(r"quillo test size: ([^|]*)\|(\d+) (\d+)\|(.*)$", line)
                if m and m.group(1).startswith(title_start):
                    cw, ch = int(m.group(2)), int(m.group(3))
                    box = [int(float(v)) for v in m.group(4).split()]
                    check(len(box) == 4 and box[0] >= 0 and box[1] >= 0
                          and box[2] <= cw and box[3] <= ch,
                          f"the window '{title_start}' draws outside its {cw}x{ch} canvas "
                          f"(box {box}): part of it is out of sight")
                    return w, h, h - ch
            time.sleep(0.2)
        raise Failure(f"the GUI plugin reported no size for '{title_start}'")

    def screenshot(self, wid, png_path):
        proc = subprocess.run([tool("xwd", "x11-apps"), "-id", wid, "-silent"], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(proc.returncode == 0, f"xwd failed: {proc.stderr.decode(errors='replace')}")
        return xwd_to_png(proc.stdout, png_path)

    def close(self):
        if self.pd is not None:
            self.send("pd quit")
            try:
                self.pd.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.pd.kill()
                self.pd.wait()
            self.pd_output.close()
        self.xvfb.terminate()
        self.xvfb.wait()


def subpatch_names(patch):
    """Names of the [pd NAME] subpatches on the patch's top level, in file order."""
    names, depth = [], 0
    with open(patch) as f:
        for line in f:
            if line.startswith("#N canvas"):
                depth += 1
            elif line.startswith("#X restore"):
                depth -= 1
                m = re.match(r"#X restore -?\d+ -?\d+ pd (\S+);", line)
                if m and depth == 1:
                    names.append(m.group(1))
    return names


def pixels(raw, width, box, top):
    """The RGB bytes of box (x1, y1, x2, y2, in canvas pixels) of a screenshot
    whose canvas starts `top` pixels below the window's top."""
    x1, y1, x2, y2 = box
    line = 1 + 3 * width
    return b"".join(raw[(y + top) * line + 1 + 3 * x1:(y + top) * line + 1 + 3 * x2]
                    for y in range(y1, y2))


def click_through_help(session, wid, help_patch, top, artefacts):
    """Clicks the main window's third section as a user does (Pd's own mouse
    messages on the boxes' places in the patch file): a stroke, then 'set' to
    $0-d and a stroke. The bang of the [metro] must redraw $0-d after 'set'
    (its graph changes on screen), and $0-c must stay as it was."""
    with open(help_patch) as f:
        patch = PatchCanvases(f.read())
    top_records = [patch.records[k] for k in patch.canvases["top"]]

    def place(pattern):
        n = patch.find("top", pattern)
        x, y = map(int, re.match(r"#X \S+ (-?\d+) (-?\d+)", top_records[n]).groups())
        return x + 5, y + 5

    def graph(name):
        # A graph's record is its #X restore; its array line comes before it.
        for k in patch.canvases["top"]:
            rec = patch.records[k]
            if rec.startswith("#X restore") and rec.rstrip().endswith("graph;"):
                body = "".join(patch.records[max(0, k - 3):k])
                m = re.search(r"#X array (\S+) \d+ float \d+;\s*#X coords \S+ \S+ \S+ \S+ "
                              r"(\d+) (\d+)", body)
                if m and m.group(1) == name:
                    x, y = map(int, re.match(r"#X restore (\d+) (\d+)", rec).groups())
                    return x + 2, y + 2, x + int(m.group(2)) - 2, y + int(m.group(3)) - 2
        raise Failure(f"the help patch has no graph of {name}")

    def click(pattern, wait):
        x, y = place(pattern)
        session.send(f"pd-quillo~-help.pd mouse {x} {y} 1 0")
        session.send(f"pd-quillo~-help.pd mouseup {x} {y} 1")
        time.sleep(wait)

    stroke = r"^#X msg \d+ \d+ -1 \\, 0 0 1 \\, 9 450 1"
    c, d = graph(r"\$0-c"), graph(r"\$0-d")
    width = int(re.search(r"Width:\s+(\d+)", subprocess.run(
        [tool("xwininfo", "x11-utils"), "-id", wid], env=session.env, stdout=subprocess.PIPE,
        text=True).stdout).group(1))
    click(stroke, 1.0)
    first = session.screenshot(wid, os.path.join(artefacts, "help-stroke.png"))
    click(r"^#X obj \d+ \d+ bng ", 0.3)
    click(stroke, 1.0)
    second = session.screenshot(wid, os.path.join(artefacts, "help-set-stroke.png"))
    check(pixels(first, width, d, top) != pixels(second, width, d, top),
          "after 'set' and a stroke the graph of $0-d looks as before: the bang did not "
          "redraw the array quillo~ now names")
    check(pixels(first, width, c, top) == pixels(second, width, c, top),
          "after 'set' the graph of $0-c changed, though the stroke went into $0-d")
    return ["help-stroke.png", "help-set-stroke.png"]


def record_two_passes(session, wid, looper, top, artefacts):
    """Records two passes of the looper at one pitch by clicking its record
    toggle: on screen the band of the loop's graph must be about twice as
    tall after the second (what comes in is added), and inside the graph."""
    with open(looper) as f:
        patch = PatchCanvases(f.read())
    records = [patch.records[k] for k in patch.canvases["top"]]
    toggle = records[patch.find("top", r"^#X obj 420 290 tgl ")]
    tx, ty = (int(v) + 5 for v in re.match(r"#X obj (\d+) (\d+)", toggle).groups())
    graph = next(r for r in records if r.startswith("#X restore") and r.rstrip().endswith("graph;"))
    gx, gy = (int(v) for v in re.match(r"#X restore (\d+) (\d+)", graph).groups())
    width = int(re.search(r"Width:\s+(\d+)", subprocess.run(
        [tool("xwininfo", "x11-utils"), "-id", wid], env=session.env, stdout=subprocess.PIPE,
        text=True).stdout).group(1))

    def click():
        session.send(f"pd-quillo~-looper.pd mouse {tx} {ty} 1 0")
        session.send(f"pd-quillo~-looper.pd mouseup {tx} {ty} 1")

    def band(raw):
        # Dark rows in each of 40 columns of the graph (500 x 140); the median
        # leaves out the seam where one pass meets the next.
        heights = []
        for x in range(gx + 10, gx + 490, 12):
            column = pixels(raw, width, (x, gy + 2, x + 1, gy + 138), top)
            heights.append(sum(1 for k in range(0, len(column), 3) if column[k] < 100))
        return sorted(heights)[len(heights) // 2]

    heights, shots = [], []
    session.send("pd dsp 1")
    for n in (1, 2):
        click()
        time.sleep(2.2)
        click()
        time.sleep(0.6)
        shots.append(f"quillo~-looper-{n}-pass{'es' if n > 1 else ''}.png")
        heights.append(band(session.screenshot(wid, os.path.join(artefacts, shots[-1]))))
    # 0.1 a pass on a graph of +-0.5 in 140 pixels: 28 pixels, then 56.
    check(20 <= heights[0] <= 36 and 1.7 <= heights[1] / heights[0] <= 2.3,
          f"the looper's band is {heights[0]} pixels tall after one pass and {heights[1]} "
          "after two at one pitch: not the growing sum its comment promises")
    return shots


def test_gui(args, tmp):
    help_patch = os.path.join(args.source, "help", "quillo~-help.pd")
    check(args.artefacts, "gui needs --artefacts DIR for its screenshots")
    os.makedirs(args.artefacts, exist_ok=True)
    for old in os.listdir(args.artefacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artefacts, old))
    plugin_dir = os.path.join(tmp, "plugin")
    os.makedirs(plugin_dir)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui",
                             "quillo_test_log-plugin.tcl"), plugin_dir)
    session = GuiSession(tmp)
    shots = []
    try:
        session.start_pd(["-path", args.module_dir, "-path", plugin_dir, "-open", help_patch])
        main = session.wait_for_window("quillo~-help.pd", 30)
        deadline = time.time() + 10
        while not any("quillo test log: started" in l for l in session.log_lines()):
            check(time.time() < deadline,
                  "the test's GUI plugin was not loaded, so the Pd window cannot be read")
            time.sleep(0.2)
        time.sleep(1.5)
        shots.append("help-dsp-off.png")
        dsp_off = session.screenshot(main, os.path.join(args.artefacts, shots[-1]))
        sizes = {"quillo~-help.pd": session.check_fits(main, "quillo~-help.pd")}
        session.send("pd dsp 1")
        time.sleep(3)
        shots.append("help-dsp-on.png")
        dsp_on = session.screenshot(main, os.path.join(args.artefacts, shots[-1]))
        shots += click_through_help(session, main, help_patch, sizes["quillo~-help.pd"][2],
                                    args.artefacts)
        for name in subpatch_names(help_patch):
            session.send(f"pd-{name} vis 1")
            wid = session.wait_for_window(name, 10)
            time.sleep(1.0)
            shots.append(f"help-{name}.png")
            session.screenshot(wid, os.path.join(args.artefacts, shots[-1]))
            sizes[name] = session.check_fits(wid, name)
            session.send(f"pd-{name} vis 0")
            time.sleep(0.3)
        # The example patches of the package, and the demo, as a user opens them.
        for folder, patch in EXAMPLE_PATCHES:
            session.send(f"pd open {patch} {os.path.join(args.source, folder)}")
            wid = session.wait_for_window(patch, 10)
            time.sleep(1.0)
            shots.append(patch.replace(".pd", ".png"))
            session.screenshot(wid, os.path.join(args.artefacts, shots[-1]))
            sizes[patch] = session.check_fits(wid, patch)
            if patch == "quillo~-looper.pd":
                shots += record_two_passes(session, wid, os.path.join(args.source, folder, patch),
                                           sizes[patch][2], args.artefacts)
            session.send(f"pd-{patch} menuclose 1")
            time.sleep(0.3)
    finally:
        session.close()
    lines = session.log_lines()
    text = "\n".join(lines)
    bad = [l for l in lines if "(Tcl)" in l or "couldn't create" in l
           or l.startswith(("[0]", "[1]"))]
    check(not bad, "the Pd window shows errors:\n" + "\n".join(bad) + "\n-- whole log:\n" + text)
    check(any(BANNER in l.replace("\\", "") for l in lines),
          "the load banner never reached the Pd window:\n" + text)
    check(dsp_on != dsp_off, "the help window looks the same with DSP on as with DSP off: "
                             "its example draws nothing")
    print("screenshots in " + args.artefacts + ": " + ", ".join(shots))
    print("windows (with the menu bar): " + ", ".join(f"{n} {w}x{h}" for n, (w, h, _) in sizes.items()))


def test_plain_build(args, tmp):
    build = os.path.join(tmp, "build")
    # What a machine without the test libraries would find.
    hidden = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
              "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
    for cmd in (["cmake", "-S", args.source, "-B", build] + hidden,
                ["cmake", "--build", build, "-j%d" % JOBS]):
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(proc.returncode == 0, f"{' '.join(cmd)} failed:\n{proc.stdout}")
    check(os.path.exists(os.path.join(build, "quillo~", "quillo~.pd_linux")),
          "the plain build made no quillo~/quillo~.pd_linux")
    built = set()
    for _, _, files in os.walk(build):
        built.update(files)
    check(not built & {"engine_unit_tests", "quillo_bench", "CTestTestfile.cmake"},
          f"the plain build built tests or benchmarks: {sorted(built & {'engine_unit_tests', 'quillo_bench', 'CTestTestfile.cmake'})}")
    # Then the libraries are installed (bash scripts/test.sh after the demo):
    # the same folder, configured again, must get its tests.
    shown = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=OFF"]
    proc = subprocess.run(["cmake", "-S", args.source, "-B", build] + shown,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(proc.returncode == 0, f"configuring again with the test libraries failed:\n{proc.stdout}")
    proc = subprocess.run(["ctest", "--test-dir", build, "-N"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    total = re.search(r"Total Tests: (\d+)", proc.stdout)
    check(total and int(total.group(1)) > 0,
          "a build folder configured before the test libraries were installed gets no tests "
          f"once they are:\n{proc.stdout}")


TESTS = {"help": test_help, "install": test_install, "deken": test_deken, "claims": test_claims,
         "picture": test_picture, "gui": test_gui, "plain_build": test_plain_build}


def main():
    parser = argparse.ArgumentParser(description="quillo~ package tests")
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--source", required=True)
    parser.add_argument("--build")
    parser.add_argument("--module-dir")
    parser.add_argument("--artefacts")
    parser.add_argument("--archive")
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
