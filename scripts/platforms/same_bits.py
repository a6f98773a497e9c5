#!/usr/bin/env python3
"""The same bits on every platform: one scenario set runs in each platform's
real Pd, every array it writes is hashed, and each platform's hashes are
compared with the first platform's (amd64). Any difference fails.

    same_bits.py --out DIR [--seconds S] [--seed N] --reference TOOL
                 --platform NAME PD_COMMAND MODULE_DIR [--platform ...]

The scenario set:
- the soak's plan (tests/soak/soak.py, seeded): 24 objects on 8 arrays, every
  kind of stroke, NaN, infinities and huge positions, interp, overdub, set,
  resizes, DSP restarts; its arrays are written at every checkpoint. The soak
  also holds them against the reference model (TOOL, soak_reference), so each
  platform's short soak runs here too;
- the demo patch demo/strokes.pd, whose arrays (inputs and strokes) are
  written at its end. Its inputs come from Pd's own [vline~], [cos~] and
  [osc~], whose last bits differ between Pd builds (Debian's i386 Pd computes
  with x87, its arm64 and s390x Pd contract multiply-adds, Windows has
  another cos()). Those recordings (NAME-in-*) are Pd's own output: where
  they differ from amd64's it is reported as that Pd's difference, and the
  array NAME that quillo~ wrote from them is not compared; a demo array with
  no recordings of its own is compared where every recording agrees. Every
  other array, and every array of the soak (exact input tables), must be
  bit-identical.

- subnormal numbers: a table of them loaded into an array by [soundfiler]
  (what the Pd holds shows whether it flushes subnormals to zero) and two
  heads averaging and filling subnormal values, one with a negative
  subnormal position. Each platform is declared to flush or to keep
  subnormals (--keeps-subnormals NAME); a Pd that does otherwise fails, and
  the heads' arrays of every platform that flushes must be bit-identical
  with amd64's. Those of a platform that keeps them are shown, not compared:
  there Pd's own objects hand quillo~ subnormals (Debian's i386 Pd computes
  with x87, which has no flush-to-zero mode), or nothing is flushed at all
  (s390x), so a negative subnormal position may lift the pen and subnormal
  values are written as they come.

NaN is hashed as one canonical NaN: x86 makes a negative default NaN where ARM
makes a positive one, and NaN is NaN. Everything else counts bit for bit,
-0.0 against 0.0 too.
"""

import argparse
import concurrent.futures
import hashlib
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CANONICAL_NAN = 0x7FC00000


def wav_floats(path):
    """The raw 32-bit words of a mono 32-bit float WAV's samples."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    pos = 12
    while pos + 8 <= len(blob):
        tag = blob[pos:pos + 4]
        size = struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        if tag == b"data":
            data = blob[pos + 8:pos + 8 + size]
            return list(struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4]))
        pos += 8 + size + (size & 1)
    raise ValueError("%s has no data chunk" % path)


def canonical(words):
    return [CANONICAL_NAN if (w & 0x7F800000) == 0x7F800000 and (w & 0x007FFFFF) else w
            for w in words]


def digest(words):
    return hashlib.sha256(struct.pack("<%dI" % len(words), *words)).hexdigest()


def arrays_in(folder, prefix, raw):
    """{file name: canonical words} of the WAV files a run wrote; the words
    as written go into raw[file name]."""
    found = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".wav") and name.startswith(prefix):
            words = wav_floats(os.path.join(folder, name))
            raw[name] = digest(words)
            found[name] = canonical(words)
    return found


def run_soak(name, pd, module_dir, out, args):
    folder = os.path.join(out, name, "soak")
    shutil.rmtree(folder, ignore_errors=True)
    cmd = [sys.executable, os.path.join(TOP, "tests", "soak", "soak.py"),
           "--module-dir", module_dir, "--reference", args.reference, "--pd", pd,
           "--seconds", str(args.seconds), "--seed", str(args.seed), "--keep", folder]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)
    return proc.returncode == 0, proc.stdout, folder


def run_demo(name, pd, module_dir, out):
    folder = os.path.join(out, name, "demo")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cmd = shlex.split(pd) + ["-nogui", "-noaudio", "-noprefs", "-nrt", "-nostdpath", "-batch",
                             "-stderr", "-r", "64000", "-path", module_dir,
                             "-open", os.path.join(TOP, "demo", "strokes.pd"),
                             "-send", "demo-dir symbol " + folder]
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        return False, "the demo patch did not quit within 300 s", folder
    text = proc.stdout.decode("utf-8", "replace")
    lines = [l for l in text.splitlines() if "biggest amplitude" not in l]
    bad = [l for l in lines if "error" in l or "couldn't create" in l]
    ok = proc.returncode == 0 and not bad and any(f.endswith(".wav") for f in os.listdir(folder))
    return ok, "\n".join(lines), folder


def is_recording(key):
    return key.startswith("demo/") and "-in-" in key


def recorded_inputs(key, keys):
    """The demo's recordings of what fed the head that wrote `key` (all of
    them for a head that has none of its own)."""
    if not key.startswith("demo/") or is_recording(key):
        return []
    stem = key[len("demo/"):-len(".wav")]
    own = [k for k in keys if k.startswith("demo/%s-in-" % stem)]
    return own or [k for k in keys if is_recording(k)]


def run_platform(name, pd, module_dir, out, args):
    started = time.time()
    soak_ok, soak_text, soak_dir = run_soak(name, pd, module_dir, out, args)
    demo_ok, demo_text, demo_dir = run_demo(name, pd, module_dir, out)
    arrays, raw_soak, raw_demo = {}, {}, {}
    if soak_ok:
        arrays.update({"soak/" + k: v for k, v in arrays_in(soak_dir, "out_", raw_soak).items()})
    if demo_ok:
        arrays.update({"demo/" + k: v for k, v in arrays_in(demo_dir, "", raw_demo).items()})
    raw = {"soak/" + k: v for k, v in raw_soak.items()}
    raw.update({"demo/" + k: v for k, v in raw_demo.items()})
    return {"name": name, "soak_ok": soak_ok, "soak_text": soak_text, "demo_ok": demo_ok,
            "demo_text": demo_text, "arrays": arrays, "raw": raw,
            "seconds": time.time() - started}


TINY = struct.unpack("<f", struct.pack("<I", 1))[0]  # the smallest subnormal
SUBNORMAL_TABLE = [1e-39, -TINY, 1e-38, 5e-39]


def run_subnormals(name, pd, module_dir):
    """Pd's own hold of a subnormal table and two heads writing subnormals,
    as canonical words; (None, message) when the run failed."""
    sys.path.insert(0, os.path.join(TOP, "tests", "integration"))
    import pdfixture
    modules = [f for f in os.listdir(module_dir) if f.startswith("quillo~.")]
    if len(modules) != 1:
        return None, "%s holds %s, not one module" % (module_dir, modules or "nothing")
    try:
        p = pdfixture.Patch()
        p.array("held", len(SUBNORMAL_TABLE), SUBNORMAL_TABLE)
        p.array("a", 6)
        p.array("b", 4)
        p.quillo("a", values=[1e-39, 1e-39, 2e-39, 3e-39, 1.0, -1e-39, 5.0],
                 positions=[0, 1, 3, 4, -TINY, 5, -1])
        p.quillo("b", values=[1e-38, 1.0], positions=[0, 3])
        r = p.run(blocks=1, pd=shlex.split(pd), module_dir=module_dir, module_name=modules[0])
        if r.console != [pdfixture.BANNER]:
            return None, "unexpected console: %r" % r.console
        words = {k: canonical(list(struct.unpack("<%dI" % len(v), struct.pack("<%df" % len(v), *v))))
                 for k, v in r.arrays.items()}
        return words, ""
    except (AssertionError, OSError) as e:
        return None, str(e)


def flushes(words):
    return all(w & 0x7FFFFFFF == 0 for w in words["held"])


def differences(mine, theirs):
    """Indices where two canonical arrays differ (all of them when the sizes do)."""
    if len(mine) != len(theirs):
        return None
    return [k for k, (a, b) in enumerate(zip(mine, theirs)) if a != b]


def show(word):
    value = struct.unpack("<f", struct.pack("<I", word))[0]
    return "%r (0x%08x)" % (value, word) if not math.isnan(value) else "nan"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder for every platform's runs")
    parser.add_argument("--reference", required=True, help="the soak_reference program")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--platform", nargs=3, action="append", required=True,
                        metavar=("NAME", "PD_COMMAND", "MODULE_DIR"))
    parser.add_argument("--keeps-subnormals", action="append", default=[], metavar="NAME",
                        help="a platform whose Pd does not flush subnormals to zero")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = list(pool.map(lambda p: run_platform(p[0], p[1], os.path.abspath(p[2]),
                                                    os.path.abspath(args.out), args),
                             args.platform))
    for run, (name, pd, module_dir) in zip(runs, args.platform):
        run["subnormals"], run["subnormals_text"] = run_subnormals(name, pd, os.path.abspath(module_dir))
    base = runs[0]
    failed = False
    for run in runs:
        problems = []
        if not run["soak_ok"]:
            problems.append("soak failed:\n" + run["soak_text"])
        if not run["demo_ok"]:
            problems.append("demo patch failed:\n" + run["demo_text"])
        differing, fed_otherwise, pd_own = [], [], []
        if run is not base:
            missing = sorted(set(base["arrays"]) - set(run["arrays"]))
            if missing and run["soak_ok"] and run["demo_ok"]:
                problems.append("arrays missing beside %s's: %s" % (base["name"], ", ".join(missing)))
            shared = sorted(set(base["arrays"]) & set(run["arrays"]))
            for key in shared:
                mine, theirs = run["arrays"][key], base["arrays"][key]
                if is_recording(key):
                    if digest(mine) != digest(theirs):
                        pd_own.append(key[len("demo/"):])
                    continue
                inputs = recorded_inputs(key, shared)
                if any(digest(run["arrays"][k]) != digest(base["arrays"][k]) for k in inputs):
                    fed_otherwise.append(key[len("demo/"):])
                    continue
                if digest(mine) != digest(theirs):
                    where = differences(mine, theirs)
                    if where is None:
                        differing.append("  %s: %d elements, %s has %d"
                                         % (key, len(mine), base["name"], len(theirs)))
                    else:
                        first = where[0]
                        differing.append("  %s: %d of %d elements differ, first [%d] %s, %s has %s"
                                         % (key, len(where), len(mine), first, show(mine[first]),
                                            base["name"], show(theirs[first])))
        sub = run["subnormals"]
        if sub is None:
            problems.append("the subnormal scenario failed: " + run["subnormals_text"])
        else:
            keeps = run["name"] in args.keeps_subnormals
            if flushes(sub) == keeps:
                problems.append("this Pd %s subnormals, declared to %s them: held %s"
                                % ("flushes" if flushes(sub) else "keeps",
                                   "keep" if keeps else "flush",
                                   " ".join("%08x" % w for w in sub["held"])))
            elif keeps:
                print("same-bits: %-8s this Pd keeps subnormals (amd64's flushes them); what quillo~"
                      " wrote from them, not compared: a %s, b %s"
                      % (run["name"], " ".join("%08x" % w for w in sub["a"]),
                         " ".join("%08x" % w for w in sub["b"])))
            elif run is not base and base["subnormals"] is not None:
                for key in ("a", "b"):
                    if sub[key] != base["subnormals"][key]:
                        differing.append("  subnormals/%s: %s, %s has %s" % (
                            key, " ".join("%08x" % w for w in sub[key]), base["name"],
                            " ".join("%08x" % w for w in base["subnormals"][key])))
        if differing:
            problems.append("%d arrays differ from %s's:\n%s"
                            % (len(differing), base["name"], "\n".join(differing)))
        compared = len(run["arrays"]) - len(fed_otherwise) - len(pd_own)
        if run is not base:
            nan_only = [k for k in shared
                        if run["raw"][k] != base["raw"][k]
                        and digest(run["arrays"][k]) == digest(base["arrays"][k])]
            if nan_only:
                print("same-bits: %-8s %d arrays differ from %s's only in the sign or payload of"
                      " NaNs (the processor's default NaN), as NaN is NaN they count as equal"
                      % (run["name"], len(nan_only), base["name"]))
        if pd_own:
            print("same-bits: %-8s this Pd's own [vline~]/[cos~]/[osc~] differ from %s's in: %s;"
                  " what quillo~ wrote from them is not compared: %s"
                  % (run["name"], base["name"], ", ".join(pd_own),
                     ", ".join(fed_otherwise) or "nothing"))
        if problems:
            failed = True
            print("same-bits: %-8s FAILED (%d arrays, %.1f s)" % (run["name"], compared, run["seconds"]))
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            what = "reference" if run is base else "all bit-identical to %s's" % base["name"]
            print("same-bits: %-8s ok: soak clean, demo ran, %d arrays compared, %s (%.1f s)"
                  % (run["name"], compared, what, run["seconds"]))
    if failed:
        print("same-bits: FAILED (runs kept in %s)" % args.out)
        return 1
    print("same-bits: %d platforms, every array compared bit-identical" % len(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
