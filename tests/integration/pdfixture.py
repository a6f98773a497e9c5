"""Run small patches in real, headless Pd and read back what they did.

A test builds a patch in a few lines, runs it for a number of DSP blocks and
gets back every array it asked for, bit for bit, and the console lines:

    from pdfixture import Patch, PdTestCase

    class Example(PdTestCase):
        def test_stroke(self):
            p = Patch()
            p.array("a", 8)                           # 8 zeros ([array define])
            q = p.obj("quillo~ a")
            values = p.signal([1, 2, 3, 4])           # exact per-sample table
            positions = p.signal([0, 1, 3, -1], pad=-1)
            p.connect(values, 0, q, 0)
            p.connect(positions, 0, q, 1)
            p.at(1, q, "interp 0")                    # arrives just before block 1
            p.at(2, "pd dsp 0")                       # raw "receiver message"
            r = p.run(blocks=3)
            self.assertArrayEqual(r.arrays["a"], [1, 2, 2.5, 3, 0, 0, 0, 0])
            self.assertEqual(r.errors, [])

Building blocks (all on a Canvas: the Patch itself or a p.subpatch("name")):

- obj(text) / msg(text): any Pd object or message box; returns a handle.
- connect(src, outlet, dst, inlet): both handles in the same canvas.
- array(name, size, values=None, kind="define", graph=None): an array of
  32-bit floats, kind "define" ([array define]), "table" ([table]) or "graph"
  (a garray in a graph; graph="g" names that graph, so "pd-g clear" reaches
  it). Initial values are loaded exactly from a 32-bit float WAV by
  [soundfiler] at load time (NaN, infinities and -0.0 survive; subnormals
  become 0, as Pd runs with flush-to-zero).
- signal(values, pad=None): a [tabplay~] of an exact table, started at
  logical time 0, so values[0] is sample 0 of block 0. After the table
  [tabplay~] outputs 0; pad=x extends the table with x up to the run length.
- quillo(args, values=None, positions=None): [quillo~ args] with its inlets
  fed by such tables, values padded with 0 and positions with -1 (pen-up).
- subpatch(name): a [pd name] canvas; put [block~ N] into it with obj(), clear
  it with p.at(k, "pd-name clear").

Timing (Pd's batch scheduler, -r 64000 with blocks of 64, so one tick is about
one millisecond): p.at(k, target, message, inlet=0) sends the message to that
object's inlet just before DSP block k (block 0 is the first one after DSP
starts); p.at(k, "receiver selector args") sends to a receive name ("pd dsp
0", "pd-sub clear", "a resize 4"). Messages for the same block go out in the
order they were added. Under the hood: [delay k+0.5] -> one message box
";"-addressing a [receive] next to each target. run(blocks=N) runs blocks 0 to
N-1, then writes the arrays with [soundfiler] write -bytes 4 (8 in pd64) and quits Pd.
run(..., read=[names]) reads back just those arrays (say, when some were
deleted); dsp=False leaves DSP off; flags=[...] adds Pd flags; pd=[words],
module_dir=... and module_name=... run another Pd or module than the
environment names (see below).

Result of run(): .arrays {name: list of floats, exact t_float values},
.console (stderr lines without the fixture's own, a memory checker's, and
those of Pd's own lines listed in PD_OWN_LINES for the Pd under test), .errors (the console lines that Pd marked "error: ", without that
prefix), .returncode, .stderr (everything, raw).

Environment (each also an argument of run(), which wins):
- QUILLO_PD: the command line that runs Pd, words separated by spaces
  (default: pd on PATH). Another platform's Pd ("qemu-aarch64 -L SYSROOT
  SYSROOT/usr/lib/puredata/bin/pd", or a launcher from
  scripts/platforms/fetch.sh), a Pd built from source, or Pd under a memory
  checker ("valgrind --error-exitcode=99 -q pd": a non-zero exit fails the
  run). Missing pd fails the test.
- QUILLO_MODULE_DIR (required): the folder holding the module; Pd gets it
  as its only search path (-nostdpath).
- QUILLO_MODULE_NAME: the module's file name there, for another platform's
  build (quillo~.l_arm64, quillo~.m_amd64, ...). Default quillo~.pd_linux, or
  quillo~.linux-amd64-64.so for pd64.
- QUILLO_PD_FLOATSIZE: 64 for pd64: the arrays and tables go in and come
  back as 64-bit float WAV files (-bytes 8), the expected values of
  assertArrayEqual are doubles. Default 32.
- QUILLO_PD_TIMEOUT: seconds per run (default 30, 600 under valgrind).
- QUILLO_KEEP_TMP: keep each run's temporary folder and print its path.

Every run has its own temporary folder, so tests may run in parallel. A run
that times out, is killed by a signal or exits non-zero raises PdRunError
with the console text; so does a missing array file at the end, trouble
loading the fixture's own files, or an object Pd could not create (unless
run(..., allow_uncreated=True)).
"""

import math
import os
import sys
import re
import shlex
import shutil
import signal as signal_module
import struct
import subprocess
import tempfile
import unittest

BLOCK = 64
SAMPLE_RATE = 64000


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillo_project import BANNER, VERSION  # noqa: E402


# The float size of the Pd under test: 32 (Pd) or 64 (pd64). In pd64 inputs
# and read-back go through 64-bit float WAV files, so that no double-only
# fault hides behind a rounding to float; the module is the pd64 build.
FLOATSIZE = int(os.environ.get("QUILLO_PD_FLOATSIZE") or 32)
if FLOATSIZE not in (32, 64):
    raise RuntimeError("QUILLO_PD_FLOATSIZE is %r: 32 or 64" % FLOATSIZE)
def module_file(name=None):
    """The module's file name: `name`, else what the environment says."""
    return name or os.environ.get("QUILLO_MODULE_NAME") or (
        "quillo~.linux-amd64-64.so" if FLOATSIZE == 64 else "quillo~.pd_linux")


MODULE_FILE = module_file()
_WAV_CODE = "d" if FLOATSIZE == 64 else "f"

_PRIVATE = "_qfx"  # prefix of the fixture's own array and receive names


class PdRunError(AssertionError):
    """Pd crashed, hung, exited non-zero or did not write what was asked."""


def f32(x):
    """x rounded to the nearest 32-bit float (as Pd's t_float holds it)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def host_float(x):
    """x as the Pd under test holds a t_float: float32 in Pd, double in pd64."""
    return float(x) if FLOATSIZE == 64 else f32(x)


def _f32_text(x):
    return repr(f32(x))


# ---------------------------------------------------------------- WAV files

def write_float_wav(path, values):
    """Mono IEEE float WAV (32-bit, 64-bit for pd64) holding values exactly."""
    width = FLOATSIZE // 8
    data = struct.pack("<%d%s" % (len(values), _WAV_CODE), *values)
    fmt = struct.pack("<HHIIHH", 3, 1, SAMPLE_RATE, SAMPLE_RATE * width, width, FLOATSIZE)
    fact = struct.pack("<I", len(values))
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<I", 4) + fact
            + b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    """The samples of a mono float WAV of the Pd's float size (plain or extensible)."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise PdRunError("%s is not a WAV file" % path)
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag = blob[pos:pos + 4]
        size = struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        chunk = blob[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = chunk
        elif tag == b"data":
            data = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise PdRunError("%s lacks a fmt or data chunk" % path)
    tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag != 3 or bits != FLOATSIZE or channels != 1:
        raise PdRunError("%s: not mono %d-bit float (format %d, %d bits, %d channels)"
                         % (path, FLOATSIZE, tag, bits, channels))
    width = FLOATSIZE // 8
    count = len(data) // width
    return list(struct.unpack("<%d%s" % (count, _WAV_CODE), data[:count * width]))


# ---------------------------------------------------------------- the patch

def _escape(text):
    """Message text as it is written inside a patch file."""
    text = text.replace("$", "\\$")
    text = re.sub(r"\s*;\s*", " \\; ", text)
    text = re.sub(r"\s*,\s*", " \\, ", text)
    return text.strip()


class Obj:
    """Handle of an object in a canvas (its creation index there)."""

    def __init__(self, canvas, index, text):
        self.canvas, self.index, self.text = canvas, index, text

    def __repr__(self):
        return "<Obj %d %r>" % (self.index, self.text)


class Canvas:
    def __init__(self, patch, name=None):
        self._patch = patch or self
        self.name = name
        self._lines = []      # one entry per object: a list of patch-file lines
        self._connections = []

    # Every object occupies one creation index in its canvas.
    def _add(self, lines, text):
        self._lines.append(lines)
        return Obj(self, len(self._lines) - 1, text)

    def _xy(self):
        n = len(self._lines)
        return 10 + (n % 6) * 130, 10 + (n // 6) * 30

    def obj(self, text):
        x, y = self._xy()
        return self._add(["#X obj %d %d %s;" % (x, y, _escape(text))], text)

    def msg(self, text):
        x, y = self._xy()
        return self._add(["#X msg %d %d %s;" % (x, y, _escape(text))], text)

    def connect(self, src, outlet, dst, inlet):
        if src.canvas is not self or dst.canvas is not self:
            raise ValueError("connect() joins two objects of this canvas")
        self._connections.append((src.index, outlet, dst.index, inlet))

    def array(self, name, size, values=None, kind="define", graph=None):
        if values is not None:
            values = [float(v) for v in values]
            if len(values) != size:
                raise ValueError("array %s: %d values for %d elements" % (name, len(values), size))
        if kind == "define":
            handle = self.obj("array define %s %d" % (name, size))
        elif kind == "table":
            handle = self.obj("table %s %d" % (name, size))
        elif kind == "graph":
            x, y = self._xy()
            handle = self._add([
                "#N canvas 0 0 450 300 (subpatch) 0;",
                "#X array %s %d float 0;" % (name, size),
                "#X coords 0 1 %d -1 200 140 1 0 0;" % size,
                "#X restore %d %d graph%s;" % (x, y, " " + graph if graph else "")],
                "graph " + name)
        else:
            raise ValueError("array kind %r" % kind)
        self._patch._arrays.append((name, size, values))
        return handle

    def signal(self, values, pad=None):
        """[tabplay~] of an exact table, sample 0 of it in block 0."""
        name = "%s_sig%d" % (_PRIVATE, len(self._patch._signals))
        values = [float(v) for v in values]
        self._patch._signals.append((name, values, pad))
        # The table's line is filled in at run(), when the padded length is known.
        table = []
        self._add(table, name)
        self._patch._signal_tables.append(table)
        play = self.obj("tabplay~ %s" % name)
        start = self.obj("r %s_start" % _PRIVATE)
        self.connect(start, 0, play, 0)
        return play

    def quillo(self, args="", values=None, positions=None):
        """[quillo~ args] fed by exact tables: values (left inlet, padded with
        0) and positions (right inlet, padded with -1, a pen-up)."""
        q = self.obj(("quillo~ " + args).strip())
        if values is not None:
            self.connect(self.signal(values, pad=0), 0, q, 0)
        if positions is not None:
            self.connect(self.signal(positions, pad=-1), 0, q, 1)
        return q

    def subpatch(self, name):
        sub = Canvas(self._patch, name)
        x, y = self._xy()
        self._lines.append(sub)
        sub._parent_xy = (x, y)
        sub.handle = Obj(self, len(self._lines) - 1, "pd " + name)
        return sub

    def _receiver(self, target, inlet):
        key = (target.index, inlet)
        rx = self._patch._receivers.get((id(self), key))
        if rx is None:
            rx = "%s_to%d" % (_PRIVATE, len(self._patch._receivers))
            self._patch._receivers[(id(self), key)] = rx
            r = self.obj("r " + rx)
            self.connect(r, 0, target, inlet)
        return rx

    def _render(self, header, extra=()):
        out = [header]
        for entry in list(self._lines) + [list(extra)]:
            if isinstance(entry, Canvas):
                out.extend(entry._render("#N canvas 0 0 600 400 %s 0;" % entry.name))
                out.append("#X restore %d %d pd %s;" % (entry._parent_xy + (entry.name,)))
            else:
                out.extend(entry)
        for c in self._connections:
            out.append("#X connect %d %d %d %d;" % c)
        return out


class Result:
    def __init__(self, returncode, stderr, console, arrays):
        self.returncode = returncode
        self.stderr = stderr
        self.console = console
        self.arrays = arrays
        self.errors = [line[len("error: "):] for line in console if line.startswith("error: ")]


class Patch(Canvas):
    """The top-level patch: a canvas plus timing and the run."""

    def __init__(self):
        self._arrays = []
        self._signals = []
        self._signal_tables = []
        self._receivers = {}
        self._messages = {}  # block -> list of "receiver selector args"
        super().__init__(None)

    def at(self, block, target, message=None, inlet=0):
        """Send before DSP block `block`: at(k, obj, "msg") or at(k, "recv msg")."""
        if block < 0:
            raise ValueError("block %d" % block)
        if isinstance(target, Obj):
            text = "%s %s" % (target.canvas._receiver(target, inlet), message)
        else:
            if message is not None:
                raise ValueError("at(k, 'receiver message') takes no separate message")
            text = target
        self._messages.setdefault(block, []).append(text)

    def run(self, blocks, read=None, dsp=True, flags=(), allow_uncreated=False,
            pd=None, module_dir=None, module_name=None):
        """Run blocks 0..blocks-1; read back `read` (default: every array made
        by array()). An object that Pd could not create fails the run unless
        allow_uncreated is true. pd (a list of words), module_dir and
        module_name stand in for QUILLO_PD, QUILLO_MODULE_DIR and
        QUILLO_MODULE_NAME."""
        pd = find_pd(pd)
        module_dir = find_module_dir(module_dir, module_name)
        late = [k for k in self._messages if k >= blocks]
        if late:
            raise ValueError("messages for blocks %s, but only %d blocks run" % (late, blocks))
        names = [a[0] for a in self._arrays] if read is None else list(read)
        keep = bool(os.environ.get("QUILLO_KEEP_TMP"))
        tmp = tempfile.mkdtemp(prefix="quillo-int-")
        try:
            return self._run_in(tmp, pd, module_dir, blocks, names, dsp, flags, allow_uncreated)
        finally:
            if keep:
                print("quillo integration run kept in", tmp)
            else:
                shutil.rmtree(tmp, ignore_errors=True)

    def _run_in(self, tmp, pd, module_dir, blocks, names, dsp, flags, allow_uncreated):
        total = blocks * BLOCK
        loads = []
        for n, (name, size, values) in enumerate(self._arrays):
            if values is not None:
                path = os.path.join(tmp, "in%d.wav" % n)
                write_float_wav(path, values)
                loads.append("read %s %s" % (path, name))
        for n, ((name, values, pad), table) in enumerate(zip(self._signals, self._signal_tables)):
            if pad is not None and len(values) < total:
                values = values + [float(pad)] * (total - len(values))
            if not values:
                values = [0.0]
            table[:] = ["#X obj 10 10 array define %s %d;" % (name, len(values))]
            path = os.path.join(tmp, "sig%d.wav" % n)
            write_float_wav(path, values)
            loads.append("read %s %s" % (path, name))

        outputs = [(name, os.path.join(tmp, "out%d.wav" % n)) for n, name in enumerate(names)]
        finish = ", ".join("write -bytes %d %s %s" % (FLOATSIZE // 8, path, name)
                           for name, path in outputs)
        finish = (finish + "; " if finish else "; ") + "pd quit"

        # The timing machinery goes into the root canvas after the test's own
        # objects, so the test's creation indices stay what it was given.
        extra = []
        first = len(self._lines)
        conns = []

        def add(line):
            extra.append(line)
            return first + len(extra) - 1

        def xy():
            n = len(extra)
            return 10 + (n % 6) * 130, 400 + (n // 6) * 30

        lb = add("#X obj %d %d loadbang;" % xy())
        trig = add("#X obj %d %d t b b b;" % xy())
        sf = add("#X obj %d %d soundfiler;" % xy())
        conns.append((lb, 0, trig, 0))
        if loads:
            m = add("#X msg %d %d %s;" % (xy() + (_escape(", ".join(loads)),)))
            conns += [(trig, 2, m, 0), (m, 0, sf, 0)]
        if self._signals:
            start = add("#X msg %d %d %s;" % (xy() + (_escape("; %s_start bang" % _PRIVATE),)))
            conns.append((trig, 1, start, 0))
        for k in sorted(self._messages) + [blocks]:
            d = add("#X obj %d %d delay %s;" % (xy() + (repr(k + 0.5),)))
            if k == blocks:
                m = add("#X msg %d %d %s;" % (xy() + (_escape(finish),)))
                conns.append((m, 0, sf, 0))
            else:
                m = add("#X msg %d %d %s;" % (xy() + (_escape(
                    "".join("; " + t for t in self._messages[k])),)))
            conns += [(trig, 0, d, 0), (d, 0, m, 0)]

        lines = self._render("#N canvas 0 0 800 600 12;", extra)
        lines += ["#X connect %d %d %d %d;" % c for c in conns]
        patch_path = os.path.join(tmp, "test.pd")
        with open(patch_path, "w") as f:
            f.write("\n".join(lines) + "\n")

        cmd = pd + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-nostdpath",
                             "-batch", "-stderr", "-r", str(SAMPLE_RATE),
                             "-path", module_dir, *flags, "-open", patch_path]
        if dsp:
            cmd += ["-send", "pd dsp 1"]
        timeout = pd_timeout(pd)
        try:
            proc = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise PdRunError("Pd did not finish within %gs\n%s\n--- console ---\n%s" % (
                timeout, " ".join(cmd), _text(e.stderr)))
        stderr = _text(proc.stderr) + _text(proc.stdout)
        if proc.returncode != 0:
            if proc.returncode < 0:
                try:
                    why = "killed by %s" % signal_module.Signals(-proc.returncode).name
                except ValueError:
                    why = "killed by signal %d" % -proc.returncode
            else:
                why = "exit status %d" % proc.returncode
            raise PdRunError("Pd %s\n%s\n--- console ---\n%s" % (why, " ".join(cmd), stderr))

        arrays = {}
        for name, path in outputs:
            if not os.path.exists(path):
                raise PdRunError("array %r was not written at the end\n--- console ---\n%s"
                                 % (name, stderr))
            arrays[name] = read_float_wav(path)
        # [soundfiler] write reports each file's peak; any other line naming
        # the run's folder means the fixture's own loading went wrong.
        own = re.compile(re.escape(tmp) + r"/out\d+\.wav: biggest amplitude = ")
        console = [line for line in pd_own_lines_dropped(stderr.splitlines(), command=pd)
                   if not _FOREIGN.match(line) and not own.match(line)]
        trouble = [line for line in console
                   if tmp in line
                   or (not allow_uncreated and "couldn't create" in line)]
        if trouble:
            raise PdRunError("the patch did not load as built:\n  %s\n--- console ---\n%s"
                             % ("\n  ".join(trouble), stderr))
        return Result(proc.returncode, stderr, console, arrays)


# A memory checker's own lines (valgrind: "==123== ...", "--123-- ...").
_FOREIGN = re.compile(r"^(==|--)\d+(==|--)")


# Lines that Pd itself prints of its own accord, whatever the patch, and the
# Pd versions known to print each (major, minor): the whole line, exactly as
# it stands. A console line is dropped only when it is one of these word for
# word and the Pd under test is of a version listed with it; anything else,
# and everything quillo~ prints, stays.
PD_OWN_LINES = {
    # Pd 0.51, once per process, after the first error it shows (vanilla
    # [tabwrite~ nosucharray] makes it print this too).
    "verbose(4): ... you might be able to track this down from the Find menu.": {(0, 51)},
}

_pd_versions_seen = {}


def pd_own_lines_dropped(lines, version=None, command=None):
    """lines without those of PD_OWN_LINES that the Pd of `version` prints
    (default: the version of the Pd that `command` runs, or the Pd under
    test, asked once per command line)."""
    if version is None:
        if not any(line in PD_OWN_LINES for line in lines):
            return list(lines)
        key = tuple(find_pd(command))
        if key not in _pd_versions_seen:
            _pd_versions_seen[key] = pd_version(list(key))
        version = _pd_versions_seen[key]
    return [line for line in lines if tuple(version[:2]) not in PD_OWN_LINES.get(line, ())]


def _text(b):
    if b is None:
        return ""
    return b.decode("utf-8", "replace") if isinstance(b, bytes) else b


# ---------------------------------------------------------------- environment

def find_pd(command=None):
    """The command that runs Pd, as a list of words: `command` when given,
    else QUILLO_PD, else pd on PATH."""
    if command is None:
        command = shlex.split(os.environ.get("QUILLO_PD", "")) or ["pd"]
    command = list(command)
    if not command or not shutil.which(command[0]):
        raise PdRunError("Pd cannot be run: %r (install puredata-core with scripts/setup.sh, "
                         "or set QUILLO_PD to the command line that runs Pd)" % " ".join(command))
    return command


def under_memory_checker(command=None):
    """Whether the command runs Pd under valgrind."""
    return os.path.basename(find_pd(command)[0]) == "valgrind"


def pd_version(command=None):
    """(major, minor, bugfix) of the Pd under test, from `pd -version`."""
    pd = find_pd(command)
    out = subprocess.run(pd + ["-version"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=pd_timeout(pd)).stdout
    m = re.search(r"Pd-(\d+)\.(\d+)\.(\d+)", _text(out))
    if not m:
        raise PdRunError("%s -version printed no version: %r" % (" ".join(pd), _text(out)))
    return tuple(int(g) for g in m.groups())


def find_module_dir(module_dir=None, module_name=None):
    d = module_dir or os.environ.get("QUILLO_MODULE_DIR")
    if not d:
        raise PdRunError("QUILLO_MODULE_DIR is not set (ctest sets it to the module's folder)")
    if not os.path.exists(os.path.join(d, module_file(module_name))):
        raise PdRunError("no %s in %s: build the quillo_module target" % (module_file(module_name), d))
    return os.path.abspath(d)


def pd_timeout(command=None):
    t = os.environ.get("QUILLO_PD_TIMEOUT")
    if t:
        return float(t)
    return 600.0 if under_memory_checker(command) else 30.0


# ---------------------------------------------------------------- test case

def _same(a, e):
    if math.isnan(e):
        return math.isnan(a)
    return a == e and math.copysign(1, a) == math.copysign(1, e)


class PdTestCase(unittest.TestCase):
    """unittest.TestCase with exact and tolerant array comparison."""

    @classmethod
    def setUpClass(cls):
        find_pd()
        find_module_dir()

    def _compare(self, actual, expected, close, what):
        if len(actual) != len(expected):
            self.fail("%s: %d elements, expected %d\n  got %r" % (what, len(actual), len(expected), actual))
        bad = [k for k, (a, e) in enumerate(zip(actual, expected)) if not close(a, e)]
        if bad:
            rows = "\n".join("  [%d] got %r expected %r" % (k, actual[k], expected[k]) for k in bad[:20])
            self.fail("%s: %d element(s) differ\n%s\n  got      %r\n  expected %r"
                      % (what, len(bad), rows, actual, expected))

    def assertArrayEqual(self, actual, expected, what="array"):
        """Bit-exact after rounding expected values to the Pd's t_float (float32,
        double in pd64; NaN matches NaN, -0 is not 0)."""
        self._compare(actual, [host_float(e) for e in expected], _same, what)

    def assertArrayClose(self, actual, expected, tol, what="array"):
        """Each element within tol of the expected value."""
        self._compare(actual, list(expected), lambda a, e: abs(a - e) <= tol, what)
