#!/usr/bin/env python3
"""Prints the benchmark table from velune_bench's JSON output.

usage: bench_table.py BENCH.json FX_SECONDS GMIC_SECONDS WINE_MS
(the last three may be "none")
"""
import json
import re
import sys


def ms(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale


def main():
    data = json.load(open(sys.argv[1]))
    fx_seconds, gmic_seconds, wine_ms = sys.argv[2], sys.argv[3], sys.argv[4]
    runs = {}
    copy = {}
    pipeline = {}
    extra = {}
    for b in data["benchmarks"]:
        name = b["name"]
        m = re.match(r"copy/(\w+)", name)
        if m:
            copy[m.group(1)] = ms(b)
            continue
        m = re.match(r"(fx_\w+(?:/level:\w+)?)", name)
        if m:
            pipeline[m.group(1)] = (ms(b), b.get("png_bytes"))
            continue
        m = re.match(r"(\w+)/(night|bright)/(reference|fast/threads:(\w+))", name)
        if not m:
            continue
        key = (m.group(1), m.group(2))
        engine = "ref" if m.group(3) == "reference" else m.group(4)
        runs.setdefault(key, {})[engine] = ms(b)
        if engine != "ref":
            extra[key] = max(extra.get(key, 0.0), b.get("extra_bytes_per_px", 0.0))

    threads = max((int(b.get("threads_used", 1)) for b in data["benchmarks"]), default=1)
    head = ("case", "image", "reference", "fast 1T", "fast all", "ref/1T", "ref/all",
            "2T", "4T", "1T/all", "copy", "extra B/px")
    rows = []
    for (case, image), r in runs.items():
        ref = r.get("ref")
        one, two, four, every = r.get("1"), r.get("2"), r.get("4"), r.get("all")

        def t(v):
            return "-" if v is None else ("%.0f" % v if v >= 100 else "%.1f" % v)

        def q(a, b):
            return "-" if a is None or b is None or b == 0 else "%.1fx" % (a / b)

        rows.append((case, image, t(ref), t(one), t(every), q(ref, one), q(ref, every), t(two), t(four),
                     q(one, every), t(copy.get(image)), "%.1f" % extra.get((case, image), 0.0)))
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) if i > 1 else str(c).ljust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print("Renderer times in ms, real time; all = %d threads; value 10, WholeImage unless named" % threads)
    print(line(head))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))

    print()
    print("velune-fx pipeline, Twincle SunnyCross range 100 on bright.png (ms):")
    for name, (t, size) in pipeline.items():
        extra_text = "" if size is None else "  (%.0f kB)" % (size / 1000)
        print("  %-26s %8.1f%s" % (name, t, extra_text))
    print("  whole velune-fx run        %8s s   (default: every core, compression 1)" % fx_seconds)
    print("  gmic bright.png -o copy    %8s s" % gmic_seconds)
    print()
    native = runs.get(("flare_r40", "bright"), {}).get("all")
    print("Flare range 40 on bright, all cores: native %s ms, 32-bit DLL under Wine (PBF_Execute) %s ms"
          % ("-" if native is None else "%.1f" % native, wine_ms))


if __name__ == "__main__":
    main()
