#!/usr/bin/env python3
"""Draws the arrays that demo/strokes.pd wrote: a text plot on the terminal and
one SVG picture with the six arrays side by side.

    python3 scripts/render_arrays.py DIR [--svg FILE] [--quiet]

DIR holds the 32-bit float WAV files that the demo patch writes with
[soundfiler] (one per array). Standard library only.
"""
import argparse
import math
import os
import struct
import sys

# (array, title, caption) in picture order, three to a row.
PANELS = [
    ("slow", "slow head: 32 samples per element",
     "grey: what came in, an arch plus a buzz of 16 samples a period; "
     "blue: one average per element, the buzz gone"),
    ("fast", "fast head: 7 elements per sample",
     "rings: where the samples landed; interp 1 joins them with ramps"),
    ("held", "the same head with interp 0",
     "each gap holds the value written just before it"),
    ("overdub", "overdub",
     "grey: the array before a second head with overdub 1 added 0.5 on elements 16 to 47"),
    ("wrap", "a wrap across the end",
     "positions 34 to 88 in steps of 6: the ramp runs on from element 63 to 0"),
    ("penup", "pen-up between two strokes",
     "positions below 0 lift the head; squares: elements no stroke wrote, still -0.625"),
]
# Heads whose input the patch records with [tabwrite~] as NAME-in-pos and
# NAME-in-val: drawn as a grey line (many samples per element) or as rings
# where single samples landed.
INPUT_STYLE = {"slow": "line", "fast": "rings", "held": "rings", "wrap": "rings",
               "penup": "rings"}
# Arrays the patch copies as NAME-before: drawn grey, and for the pen-up the
# elements that still hold what they held before are marked.
BEFORE_STYLE = {"overdub": "line", "penup": "untouched"}

Y_MIN, Y_MAX = -1.0, 1.0


def read_float_wav(path):
    """Samples of a mono 32-bit float WAV file, exactly as stored."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = list(struct.unpack("<HHIIHH", body[:16]))
            if fmt[0] == 0xFFFE and size >= 26:  # extensible: the real tag opens the subformat
                fmt[0] = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, _, _, _, bits = fmt
    if tag != 3 or channels != 1 or bits != 32:
        raise ValueError(f"{path}: expected mono 32-bit float, got tag {tag}, "
                         f"{channels} channels, {bits} bits")
    return list(struct.unpack(f"<{len(samples) // 4}f", samples))


def text_plot(name, title, values, rows=9):
    """A plot of one array in characters: one column per element."""
    lines = [f"{name}: {title}"]
    grid = [[" "] * len(values) for _ in range(rows)]
    zero_row = round((Y_MAX - 0.0) / (Y_MAX - Y_MIN) * (rows - 1))
    for col in range(len(values)):
        grid[zero_row][col] = "-"
    for col, v in enumerate(values):
        if math.isnan(v):
            continue
        clipped = min(max(v, Y_MIN), Y_MAX)
        row = round((Y_MAX - clipped) / (Y_MAX - Y_MIN) * (rows - 1))
        grid[row][col] = "*" if clipped == v else ("^" if v > Y_MAX else "v")
    for r, cells in enumerate(grid):
        label = {0: "+1", zero_row: " 0", rows - 1: "-1"}.get(r, "  ")
        lines.append(f"{label} |{''.join(cells)}|")
    lines.append("    0" + " " * (len(values) - 6) + f"{len(values) - 1:>3}")
    return "\n".join(lines)


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def svg_picture(arrays, inputs, before):
    cols, pw, ph = 3, 300, 120           # panels per row, plot width and height
    cell_w, cell_h = 340, 225
    left, top = 30, 50
    width, height = left + cols * cell_w, top + 2 * cell_h + 20
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Verdana, sans-serif">',
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
           f'<text x="{left}" y="28" font-size="16" font-weight="bold">'
           'What six quillo~ heads wrote into arrays of 64 elements</text>']

    def f1(v):
        return f"{v:.1f}"

    for k, (name, title, caption) in enumerate(PANELS):
        values = arrays[name]
        n = len(values)
        x0 = left + (k % cols) * cell_w
        y0 = top + (k // cols) * cell_h + 52

        def px(i):
            return x0 + i * pw / (n - 1)

        def py(v):
            v = min(max(v, Y_MIN), Y_MAX)
            return y0 + (Y_MAX - v) / (Y_MAX - Y_MIN) * ph

        out.append(f'<text x="{x0}" y="{y0 - 36}" font-size="13" font-weight="bold">'
                   f'{esc(title)}</text>')
        out += caption_lines(caption, x0, y0 - 21, 56)
        out.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="#f7f7f7" '
                   'stroke="#999999" stroke-width="1"/>')
        out.append(f'<line x1="{x0}" y1="{f1(py(0))}" x2="{x0 + pw}" y2="{f1(py(0))}" '
                   'stroke="#bbbbbb" stroke-dasharray="3,3"/>')
        for v in (Y_MAX, 0.0, Y_MIN):
            out.append(f'<text x="{x0 - 4}" y="{f1(py(v) + 4)}" font-size="10" '
                       f'text-anchor="end" fill="#555555">{v:g}</text>')
        for i in (0, 16, 32, 48, n - 1):
            out.append(f'<text x="{f1(px(i))}" y="{y0 + ph + 13}" font-size="10" '
                       f'text-anchor="middle" fill="#555555">{i}</text>')
        if name in before:
            pts = " ".join(f"{f1(px(i))},{f1(py(v))}" for i, v in enumerate(before[name]))
            out.append(f'<polyline points="{pts}" fill="none" stroke="#b4b4b4" '
                       'stroke-width="1.4"/>')
        if name in inputs:
            out += draw_input(inputs[name], INPUT_STYLE[name], n, px, py, f1)
        if BEFORE_STYLE.get(name) == "untouched" and name in before:
            for i, (v, b) in enumerate(zip(values, before[name])):
                if struct.pack("<f", v) == struct.pack("<f", b):
                    out.append(f'<rect x="{f1(px(i) - 3.5)}" y="{f1(py(v) - 3.5)}" width="7" '
                               'height="7" fill="none" stroke="#2e8b3a" stroke-width="1.2"/>')
        pts = " ".join(f"{f1(px(i))},{f1(py(v))}" for i, v in enumerate(values))
        out.append(f'<polyline points="{pts}" fill="none" stroke="#1f4e8c" '
                   'stroke-width="1.4"/>')
        for i, v in enumerate(values):
            out.append(f'<circle cx="{f1(px(i))}" cy="{f1(py(v))}" r="1.7" fill="#1f4e8c"/>')
    out.append(f'<text x="{left}" y="{height - 12}" font-size="10" fill="#777777">'
               'bash scripts/demo.sh: demo/strokes.pd in headless Pd, each array written with '
               '[soundfiler] and drawn by scripts/render_arrays.py</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def draw_input(recorded, style, n, px, py, f1):
    """The head's samples at their places in the ring; pen-up samples left out."""
    points = []
    for p, v in zip(*recorded):
        if p >= 0 and math.isfinite(p):
            p = math.fmod(p, n)
            if p >= n - 0.5:    # rounds to element n, that is element 0
                p -= n
            points.append((f1(px(min(max(p, 0.0), n - 1))), f1(py(v))))
    if style == "line":
        pts = " ".join(f"{x},{y}" for x, y in points)
        return [f'<polyline points="{pts}" fill="none" stroke="#b4b4b4" stroke-width="0.7"/>']
    return [f'<circle cx="{x}" cy="{y}" r="4" fill="none" stroke="#d0661a" stroke-width="1.2"/>'
            for x, y in dict.fromkeys(points)]


def caption_lines(text, x, y_first, width):
    """The caption in lines of at most `width` characters, from y_first down."""
    words, lines, line = text.split(), [], ""
    for w in words:
        if line and len(line) + 1 + len(w) > width:
            lines.append(line)
            line = w
        else:
            line = f"{line} {w}" if line else w
    lines.append(line)
    return [f'<text x="{x}" y="{y_first + 12 * j}" font-size="11" fill="#333333">{esc(t)}</text>'
            for j, t in enumerate(lines)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="folder with the WAV files the demo patch wrote")
    parser.add_argument("--svg", help="picture to write (default: DIR/strokes.svg)")
    parser.add_argument("--quiet", action="store_true", help="no text plot")
    args = parser.parse_args()

    arrays = {name: read_float_wav(os.path.join(args.dir, name + ".wav"))
              for name, _, _ in PANELS}
    inputs = {}
    for name in INPUT_STYLE:
        files = [os.path.join(args.dir, f"{name}-in-{what}.wav") for what in ("pos", "val")]
        if all(os.path.exists(f) for f in files):
            inputs[name] = [read_float_wav(f) for f in files]

    before = {}
    for name in BEFORE_STYLE:
        path = os.path.join(args.dir, f"{name}-before.wav")
        if os.path.exists(path):
            before[name] = read_float_wav(path)

    if not args.quiet:
        for name, title, _ in PANELS:
            print(text_plot(name, title, arrays[name]))
            print()
    svg_path = args.svg or os.path.join(args.dir, "strokes.svg")
    with open(svg_path, "w") as f:
        f.write(svg_picture(arrays, inputs, before))
    print(f"picture: {svg_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
