#!/usr/bin/env python3
"""One install folder holding both builds: quillo~.pd_linux (single precision)
and quillo~.linux-amd64-64.so (pd64). Each Pd must pick its own file from the
one quillo~/ folder: a Pd that took the other one refuses the class and
prints no banner.

    test_both_builds.py --build32 DIR --build64 DIR --pd PD [--pd PD ...] --pd64 PD64

Installs both build folders with `cmake --install` into the first per-user
folder every one of these Pds searches (~/.local/lib/pd/extra of a fresh
home), then runs each Pd, as a plain `pd` with that home and no -path, on a
patch that makes [quillo~ a] write one element. Then unpacks the pd64 build's
deken archive, quillo~[vVERSION](Linux-amd64-64).dek, into another fresh home's
~/pd-externals, as Pd's package manager would, for a plain pd64 to load. Run
by scripts/checks/60-pd-versions.sh, which has pd64. Exits non-zero on failure.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

from test_package import BANNER, PACKAGE_SOURCES, VERSION, Failure, check, write_patch

FILES = ["quillo~.pd_linux", "quillo~.linux-amd64-64.so"] + list(PACKAGE_SOURCES)


def read_wav(path, floatsize):
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data") + 8
    code, width = ("d", 8) if floatsize == 64 else ("f", 4)
    size = struct.unpack("<I", data[at - 4:at])[0] // width
    return list(struct.unpack("<%d%s" % (size, code), data[at:at + size * width]))


def run_pd(pd, floatsize, home, tmp):
    """[quillo~ a] holds position 1 with value 5 for a block, then lifts:
    element 1 of a must be 5."""
    out = os.path.join(tmp, "a%d.wav" % floatsize)
    patch = os.path.join(tmp, "both%d.pd" % floatsize)
    write_patch(patch, [
        "#X obj 10 10 array define a 4;",
        "#X obj 10 40 quillo~ a;",
        "#X obj 10 70 sig~ 5;",
        "#X obj 100 70 sig~ 1;",
        "#X obj 10 100 loadbang;",
        "#X obj 10 130 t b b;",
        "#X obj 10 160 delay 1.5;",
        "#X msg 100 190 -1;",
        "#X obj 10 220 delay 3.5;",
        "#X msg 10 250 write -bytes %d %s a \\, \\; pd quit;" % (floatsize // 8, out),
        "#X obj 10 280 soundfiler;",
        "#X connect 2 0 1 0;", "#X connect 3 0 1 1;", "#X connect 4 0 5 0;",
        "#X connect 5 0 6 0;", "#X connect 5 1 8 0;", "#X connect 6 0 7 0;",
        "#X connect 7 0 3 0;", "#X connect 8 0 9 0;", "#X connect 9 0 10 0;"])
    cmd = [pd, "-nogui", "-noaudio", "-noprefs", "-nrt", "-batch", "-stderr",
           "-open", patch, "-send", "pd dsp 1"]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=60, env=dict(os.environ, HOME=home))
    lines = proc.stdout.splitlines()
    text = "\n".join(lines)
    check(proc.returncode == 0, f"{pd} exited with {proc.returncode}:\n{text}")
    check(lines.count(BANNER) == 1, f"{pd}: the banner is not there once:\n{text}")
    bad = [l for l in lines if "couldn't create" in l or "refusing" in l or "error" in l]
    check(not bad, f"{pd} took the wrong file or failed:\n{text}")
    values = read_wav(out, floatsize)
    check(values == [0, 5, 0, 0], f"{pd}: array a holds {values}, expected [0, 5, 0, 0]")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build32", required=True)
    parser.add_argument("--build64", required=True)
    parser.add_argument("--pd", action="append", required=True)
    parser.add_argument("--pd64", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quillo-both-") as tmp:
        home = os.path.join(tmp, "home")
        prefix = os.path.join(home, ".local", "lib", "pd", "extra")
        try:
            for build in (args.build32, args.build64):
                proc = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True)
                check(proc.returncode == 0, f"cmake --install {build} failed:\n{proc.stdout}")
            present = sorted(os.listdir(os.path.join(prefix, "quillo~")))
            check(present == sorted(FILES), f"the install folder holds {present}")
            for pd in args.pd:
                run_pd(pd, 32, home, tmp)
            run_pd(args.pd64, 64, home, tmp)

            proc = subprocess.run(["cmake", "--build", args.build64, "--target", "deken"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            check(proc.returncode == 0, f"the deken target of {args.build64} failed:\n{proc.stdout}")
            archive = os.path.join(args.build64, f"quillo~[v{VERSION}](Linux-amd64-64).dek")
            check(os.path.exists(archive), f"no {archive}")
            home64 = os.path.join(tmp, "home64")
            with zipfile.ZipFile(archive) as z:
                names = sorted(n for n in z.namelist() if not n.endswith("/"))
                check("quillo~/quillo~.linux-amd64-64.so" in names, f"{archive} holds {names}")
                z.extractall(os.path.join(home64, "pd-externals"))
            os.chmod(os.path.join(home64, "pd-externals", "quillo~", "quillo~.linux-amd64-64.so"),
                     0o755)
            run_pd(args.pd64, 64, home64, tmp)
        except Failure as failure:
            print(f"FAIL both builds: {failure}")
            return 1
    print("ok both builds: %s and %s each took their own file; the pd64 package loads"
          % (", ".join(args.pd), args.pd64))
    return 0


if __name__ == "__main__":
    sys.exit(main())
