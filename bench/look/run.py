"""The look benchmark: how much of the gap between a clipped 8-bit picture
and its optical truth each tool closes. Run by scripts/bench-look.sh.

    /usr/bin/python3 bench/look/run.py --fx VELUNE_FX --out README.md [--work DIR] [--jobs N]
"""
import argparse
import datetime
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import optics  # noqa: E402
import scenes  # noqa: E402
import selfcheck  # noqa: E402

BLADES = (5, 6, 8)
# The spikes of the apertures in optics.diffraction_psf (a corner at 90 deg):
# count and the angle of the first, counter-clockwise from the right.
SPIKES = {5: (10, 18.0), 6: (6, 0.0), 8: (8, 22.5)}
ORACLE_TIMES = (13.0, 15.0, 18.0)
ORACLE_DEFAULT = 15.0
ORACLE_WIDE = (3.0, 6.0, 10.0, 15.0, 25.0, 40.0, 70.0, 120.0, 200.0)


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def save(path, pixels):
    Image.fromarray(pixels).save(path, compress_level=1)


# ---------------------------------------------------------------- the tools
# Each tool: (name, kind, settings) where settings is a list of
# (label, options); the first is the tool's defaults. run(settings, names)
# writes work/out/<tool>/<label>/<scene>.png for every scene.

def grid(**axes):
    keys = list(axes)
    return [dict(zip(keys, values)) for values in itertools.product(*axes.values())]


def label_of(options):
    return " ".join(f"{k}={v}" for k, v in options.items()) or "defaults"


def velune_flare_settings():
    s = [("defaults", {})]
    s += [(label_of(g), g) for g in grid(threshold=[200, 240, 250], range=[5, 10, 20, 40], value=[5, 10, 20])]
    return s


def velune_twincle_settings():
    s = [("defaults", {})]
    stars = [{}] + [{"arms": n, "angle": a} for n, a in SPIKES.values()]
    for star, t, r, v in itertools.product(stars, [240, 250], [10, 20, 40], [5, 10, 20]):
        g = dict(star, threshold=t, range=r, value=v)
        s.append((label_of(g), g))
    return s


def gegl_settings():
    s = [("defaults", {})]
    for (t, soft), r, strength in itertools.product([(80, 25), (99, 2)], [5, 10, 20, 40], [25, 50, 100]):
        g = {"threshold": t, "softness": soft, "radius": r, "strength": strength}
        s.append((label_of(g), g))
    return s


OPENCV_DEFAULT = {"threshold": 200, "sigma": 10, "gain": 1.0}


def opencv_settings():
    s = [("defaults", dict(OPENCV_DEFAULT))]
    s += [(label_of(g), g) for g in grid(threshold=[200, 240, 250], sigma=[3, 6, 12, 24], gain=[0.5, 1.0, 2.0])]
    return s


# lum-threshold, flare-inten, spike-len, spike-pts, spike-angle: the dialog's
# defaults first (density 1, the rest off, natural colour).
SPARKLE_DEFAULT = {"lum": 0.01, "inten": 0.5, "len": 20, "pts": 4, "angle": 15}


def sparkle_settings():
    s = [("defaults", dict(SPARKLE_DEFAULT))]
    # lum is the share of the brightest pixels that sparkle: 1 % takes in
    # part of the wall, 0.1 % the lights alone.
    for (n, a), length, inten, lum in itertools.product(SPIKES.values(), [10, 30], [0.1, 0.3], [0.01, 0.001]):
        g = {"lum": lum, "inten": inten, "len": length, "pts": n, "angle": int(round(a))}
        s.append((label_of(g), g))
    return s


def blender_fog_settings():
    s = [("defaults", {"glare_type": "FOG_GLOW"})]
    for t, size, mix in itertools.product([0.99, 0.8, 0.5], [6, 8, 9], [-0.5, 0.0, 0.5]):
        g = {"glare_type": "FOG_GLOW", "threshold": t, "size": size, "mix": mix}
        s.append((label_of({k: v for k, v in g.items() if k != "glare_type"}), g))
    return s


def blender_streak_settings():
    s = [("defaults", {"glare_type": "STREAKS", "streaks": 6})]
    for (n, a), t, fade in itertools.product(
            [(6, 0.0), (8, 22.5), (10, 18.0), (5, 18.0)], [0.99, 0.8, 0.5], [0.9, 0.95]):
        # Blender's streaks are whole lines through the light only when the
        # count is even; 5 streaks are 5 rays.
        g = {"glare_type": "STREAKS", "streaks": n, "angle_offset": np.deg2rad(a).item(),
             "threshold": t, "fade": fade}
        s.append((f"streaks={n} angle={a:g} threshold={t} fade={fade}", g))
    return s


def run_velune(ctx, filt, settings):
    def one(item):
        index, (label, options) = item
        out = ctx.out_dir(f"velune-{filt}", index)
        args = [ctx.fx, filt, *ctx.inputs, "--out-dir", out, "--quiet", "--threads", "1"]
        for k, v in options.items():
            args += [f"--{k}", str(v)]
        subprocess.run(args, check=True)
    ctx.pool_map(one, list(enumerate(settings)))


def run_gegl(ctx, settings):
    def one(item):
        index, name, (label, options) = item
        out = os.path.join(ctx.out_dir("gegl-bloom", index), name + ".png")
        props = [f"{k}={v}" for k, v in options.items()]
        subprocess.run(["gegl", ctx.input_of(name), "-o", out, "--", "gegl:bloom", *props],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx.pool_map(one, [(i, n, s) for i, s in enumerate(settings) for n in ctx.names])


def opencv_glow(pixels, threshold, sigma, gain):
    """The usual glow: keep the pixels whose brightest channel reaches the
    threshold, blur them with a Gaussian, add the blur back (8-bit, saturating)."""
    import cv2
    bright = np.where((pixels.max(axis=2) >= threshold)[..., None], pixels, 0).astype(np.uint8)
    glow = cv2.GaussianBlur(bright, (0, 0), sigma)
    return cv2.addWeighted(pixels, 1.0, glow, gain, 0.0)


def run_opencv(ctx, settings):
    for index, (label, options) in enumerate(settings):
        out = ctx.out_dir("opencv-glow", index)
        for name in ctx.names:
            save(os.path.join(out, name + ".png"), opencv_glow(ctx.clipped[name], **options))


def run_sparkle(ctx, settings):
    jobs = [(i, n, s) for i, s in enumerate(settings) for n in ctx.names]
    chunks = [jobs[k::ctx.jobs] for k in range(ctx.jobs)]

    def one(k):
        profile = os.path.join(ctx.work, f"gimp-profile-{k}")
        os.makedirs(profile, exist_ok=True)
        calls = []
        for index, name, (label, o) in chunks[k]:
            out = os.path.join(ctx.out_dir("gimp-sparkle", index), name + ".png")
            calls.append(f'(sparkle "{ctx.input_of(name)}" "{out}" {o["lum"]} {o["inten"]} '
                         f'{o["len"]} {o["pts"]} {o["angle"]})')
        script = ("(define (sparkle in out lum inten len pts angle)"
                  " (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))"
                  "        (drawable (car (gimp-image-get-active-layer image))))"
                  "  (plug-in-sparkle RUN-NONINTERACTIVE image drawable lum inten len pts angle"
                  "                   1.0 0 0 0 FALSE FALSE FALSE 0)"
                  "  (gimp-file-save RUN-NONINTERACTIVE image drawable out out)"
                  "  (gimp-image-delete image)))"
                  + "".join(calls))
        env = dict(os.environ, GIMP2_DIRECTORY=profile)
        subprocess.run(["gimp-console-2.10", "-i", "-d", "-f", "-b", script, "-b", "(gimp-quit 0)"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)
    ctx.pool_map(one, range(ctx.jobs))


def run_blender(ctx, tool, settings):
    jobs = [{"in": ctx.input_of(n), "out": os.path.join(ctx.out_dir(tool, i), n + ".png"),
             "settings": s} for i, (label, s) in enumerate(settings) for n in ctx.names]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "blender_glare.py")

    def one(k):
        path = os.path.join(ctx.work, f"{tool}-jobs-{k}.json")
        json.dump(jobs[k::ctx.jobs], open(path, "w"))
        subprocess.run(["blender", "-b", "--factory-startup", "-noaudio", "--python", script, "--", path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    ctx.pool_map(one, range(ctx.jobs))


class Context:
    def __init__(self, fx, work, jobs):
        self.fx, self.work, self.jobs = fx, work, jobs
        self.names, self.inputs, self.clipped = [], [], {}
        self._pool = ThreadPoolExecutor(jobs)

    def input_of(self, name):
        return os.path.join(self.work, "in", name + ".png")

    def out_dir(self, tool, index):
        d = os.path.join(self.work, "out", tool, str(index))
        os.makedirs(d, exist_ok=True)
        return d

    def pool_map(self, fn, items):
        list(self._pool.map(fn, items))

    def output(self, tool, index, name):
        return load(os.path.join(self.work, "out", tool, str(index), name + ".png"))


# ---------------------------------------------------------------- scoring

def wall_lift(ctx, out, name):
    """(inside, around): the lift of the wall's inner part and of the band
    round it, in levels."""
    return np.array([optics.lift(out, ctx.clipped[name], ctx.walls[name]),
                     optics.lift(out, ctx.clipped[name], ctx.around[name])])


def family_scores(ctx, tool, settings, truths, fam_of):
    """scores[index][family] = mean over the family's scenes of the score
    against truths[name], and lifts[index][family] of the wall."""
    scores, lifts = [], []
    for index in range(len(settings)):
        per_fam, lift_fam = {}, {}
        for name in ctx.names:
            out = ctx.output(tool, index, name)
            t = truths[name]
            per_fam.setdefault(fam_of[name], []).append(optics.score(out, t, ctx.clipped[name]))
            lift_fam.setdefault(fam_of[name], []).append(wall_lift(ctx, out, name))
        scores.append({f: float(np.mean(v)) for f, v in per_fam.items()})
        lifts.append({f: np.mean(v, axis=0) for f, v in lift_fam.items()})
    return scores, lifts


def summarise(scores, lifts, settings):
    """defaults and best (per family) score, the wall lift at the defaults and
    at each family's best setting (mean over families), best labels."""
    fams = scenes.FAMILIES
    best_index = {f: max(range(len(scores)), key=lambda i: scores[i][f]) for f in fams}
    return {
        "default": {f: scores[0][f] for f in fams},
        "best": {f: scores[best_index[f]][f] for f in fams},
        "label": {f: settings[best_index[f]][0] for f in fams},
        "lift_default": np.mean([lifts[0][f] for f in fams], axis=0).tolist(),
        "lift_best": np.mean([lifts[best_index[f]][f] for f in fams], axis=0).tolist(),
    }


def merge_star(per_blades):
    """Star results over the blade counts: each figure the mean over them."""
    fams = scenes.FAMILIES
    return {
        "default": {f: float(np.mean([r["default"][f] for r in per_blades.values()])) for f in fams},
        "best": {f: float(np.mean([r["best"][f] for r in per_blades.values()])) for f in fams},
        "label": {f: "; ".join(f"{n}: {r['label'][f]}" for n, r in per_blades.items()) for f in fams},
        "lift_default": np.mean([r["lift_default"] for r in per_blades.values()], axis=0).tolist(),
        "lift_best": np.mean([r["lift_best"] for r in per_blades.values()], axis=0).tolist(),
        "by_blades": {n: r for n, r in per_blades.items()},
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fx", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--work")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--commit", default="unknown")
    ap.add_argument("--skip", default="", help="comma-separated tools to leave out")
    args = ap.parse_args()
    started = time.time()
    skip = set(filter(None, args.skip.split(",")))

    selfcheck.run()
    print("look: self-check ok", flush=True)

    work = args.work or tempfile.mkdtemp(prefix="velune-look.")
    os.makedirs(os.path.join(work, "in"), exist_ok=True)
    ctx = Context(os.path.abspath(args.fx), work, args.jobs)
    ctx.walls, ctx.around, fam_of = {}, {}, {}
    truth_bloom, truth_star = {}, {n: {} for n in BLADES}
    diag = float(np.hypot(scenes.WIDTH, scenes.HEIGHT))
    bloom = optics.bloom_psf(diag)
    diffraction = {n: optics.diffraction_psf(n) for n in BLADES}
    counts = {}
    for family, photo, flip, seed in scenes.SCENES:
        counts[family] = counts.get(family, 0) + 1
        name = f"{family}-{counts[family]}"
        bg, add, inner, around, _ = scenes.make(family, photo, flip, seed)
        clipped = optics.encode(bg + add)
        save(ctx.input_of(name), clipped)
        ctx.names.append(name)
        ctx.inputs.append(ctx.input_of(name))
        ctx.clipped[name] = clipped
        ctx.walls[name] = inner
        ctx.around[name] = around
        fam_of[name] = family
        truth_bloom[name] = optics.encode(bg + optics.convolve(add, bloom))
        for n in BLADES:
            truth_star[n][name] = optics.encode(bg + optics.convolve(add, diffraction[n]))
    print(f"look: {len(ctx.names)} scenes and their truths in {time.time() - started:.0f} s", flush=True)

    have_blender = shutil.which("blender") is not None and "blender" not in skip
    tools = [
        # name in the table, directory, kind, settings, runner
        ("Velune Flare (classic)", "velune-flare", "bloom", velune_flare_settings(),
         lambda s: run_velune(ctx, "flare", s)),
        ("Velune Twincle (classic)", "velune-twincle", "star", velune_twincle_settings(),
         lambda s: run_velune(ctx, "twincle", s)),
        ("gegl:bloom", "gegl-bloom", "bloom", gegl_settings(), lambda s: run_gegl(ctx, s)),
        ("OpenCV glow (threshold, Gaussian, add)", "opencv-glow", "bloom", opencv_settings(),
         lambda s: run_opencv(ctx, s)),
        ("GIMP Sparkle", "gimp-sparkle", "star", sparkle_settings(), lambda s: run_sparkle(ctx, s)),
    ]
    if have_blender:
        tools += [
            ("Blender Glare, fog glow", "blender-fog", "bloom", blender_fog_settings(),
             lambda s: run_blender(ctx, "blender-fog", s)),
            ("Blender Glare, streaks", "blender-streaks", "star", blender_streak_settings(),
             lambda s: run_blender(ctx, "blender-streaks", s)),
        ]
    results, timing = [], {}
    for title, tool, kind, settings, runner in tools:
        if tool in skip:
            continue
        t0 = time.time()
        runner(settings)
        timing[title] = time.time() - t0
        if kind == "bloom":
            r = summarise(*family_scores(ctx, tool, settings, truth_bloom, fam_of), settings)
        else:
            r = merge_star({n: summarise(*family_scores(ctx, tool, settings, truth_star[n], fam_of), settings)
                            for n in BLADES})
        results.append((title, kind, len(settings), r))
        print(f"look: {title}: {len(settings)} settings in {timing[title]:.0f} s", flush=True)

    # The upper reference: the true optics on the clipped input, clipped
    # channels counted k times white: k of 13, 15 (its defaults) and 18, and
    # the best k of a wider range beside it.
    oracle, oracle_wide = {}, {}
    ks = sorted(set(ORACLE_TIMES) | set(ORACLE_WIDE))
    for kind, truths, psfs in [("bloom", {0: truth_bloom}, {0: bloom}),
                               ("star", truth_star, diffraction)]:
        per, per_wide = {}, {}
        for key in truths:
            def one(name):
                outs = [optics.highlight_optics(ctx.clipped[name], psfs[key], k) for k in ks]
                return ([optics.score(o, truths[key][name], ctx.clipped[name]) for o in outs],
                        [wall_lift(ctx, o, name) for o in outs])
            got = dict(zip(ctx.names, ctx._pool.map(one, ctx.names)))
            table = {}
            for j, k in enumerate(ks):
                s, l = {}, {}
                for name in ctx.names:
                    s.setdefault(fam_of[name], []).append(got[name][0][j])
                    l.setdefault(fam_of[name], []).append(got[name][1][j])
                table[k] = ({f: float(np.mean(v)) for f, v in s.items()},
                            {f: np.mean(v, axis=0) for f, v in l.items()})
            for keys, into in (((ORACLE_DEFAULT,) + tuple(k for k in ORACLE_TIMES if k != ORACLE_DEFAULT), per),
                               ((ORACLE_DEFAULT,) + tuple(k for k in ORACLE_WIDE if k != ORACLE_DEFAULT), per_wide)):
                into[key] = summarise([table[k][0] for k in keys], [table[k][1] for k in keys],
                                      [(f"{k:g} x white", None) for k in keys])
        oracle[kind] = per[0] if kind == "bloom" else merge_star(per)
        oracle_wide[kind] = per_wide[0] if kind == "bloom" else merge_star(per_wide)

    # The truth's own lift of the wall.
    truth_lift = {"bloom": np.mean([wall_lift(ctx, truth_bloom[n], n) for n in ctx.names], axis=0).tolist(),
                  "star": np.mean([wall_lift(ctx, truth_star[b][n], n) for b in BLADES for n in ctx.names],
                                  axis=0).tolist()}
    gaps = {"bloom": {n: optics.error(ctx.clipped[n], truth_bloom[n]) for n in ctx.names},
            "star": {n: float(np.mean([optics.error(ctx.clipped[n], truth_star[b][n]) for b in BLADES]))
                     for n in ctx.names}}
    elapsed = time.time() - started
    write_report(args, results, oracle, oracle_wide, truth_lift, gaps, have_blender, elapsed, timing)
    json.dump({"results": results, "oracle": oracle, "oracle_wide": oracle_wide, "truth_lift": truth_lift, "gaps": gaps},
              open(os.path.join(work, "results.json"), "w"), indent=1, default=str)
    print(f"look: wrote {args.out} in {elapsed:.0f} s (work: {work})")


def fmt(x):
    return f"{x:.2f}" if np.isfinite(x) else "-"


def lift_cells(r):
    d, b = r["lift_default"], r["lift_best"]
    return f" | {d[0]:+.1f} / {b[0]:+.1f} | {d[1]:+.1f} / {b[1]:+.1f} |"


def write_report(args, results, oracle, oracle_wide, truth_lift, gaps, have_blender, elapsed, timing):
    fams = scenes.FAMILIES
    load1, load5, load15 = os.getloadavg()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    L = []
    L += ["# The look benchmark", "",
          f"Made by `scripts/bench-look.sh` on {now}, commit `{args.commit}`, load average "
          f"{load1:.2f} / {load5:.2f} / {load15:.2f} at the end, {elapsed:.0f} s in all. "
          "Not run by CI.", ""]
    L += ["How much of the gap between a camera's clipped 8-bit picture and what real optics would "
          "have made of the scene each tool closes:", "",
          "    score = 1 - err(tool output, truth) / err(clipped input, truth)", "",
          "1 closes the whole gap, 0 is no better than leaving the picture as it is, below 0 is worse "
          "than nothing. `defaults / best`: the tool at its own defaults, and at the setting of its grid "
          "that scores highest on that family (the best setting is chosen per family, and for the star "
          "per blade count as well; the star figures are the mean over 5, 6 and 8 blades).", ""]
    head = ("| tool | " + " | ".join(f"{f}: defaults / best" for f in fams)
            + " | wall lift inside: defaults / best | around: defaults / best |")
    sep = "|---" * (len(fams) + 3) + "|"
    for kind, title in (("bloom", "Bloom (against the glare point-spread function)"),
                        ("star", "Star (against the aperture's diffraction, 5, 6 and 8 blades)")):
        L += [f"## {title}", "", head, sep]
        for name, k, count, r in results:
            if k != kind:
                continue
            cells = [f"{fmt(r['default'][f])} / {fmt(r['best'][f])}" for f in fams]
            L.append(f"| {name} ({count} settings) | " + " | ".join(cells) + lift_cells(r))
        o = oracle[kind]
        cells = [f"{fmt(o['default'][f])} / {fmt(o['best'][f])}" for f in fams]
        L.append("| the true optics on the clipped input, clipped channels 15 x white / best of 13, 15, 18 | "
                 + " | ".join(cells) + lift_cells(o))
        o = oracle_wide[kind]
        cells = [f"{fmt(o['default'][f])} / {fmt(o['best'][f])}" for f in fams]
        L.append("| the same, 15 x white / best of 3 to 200 x white | " + " | ".join(cells) + lift_cells(o))
        t = truth_lift[kind]
        L.append("| (the optical truth itself) | " + " | ".join("1.00" for _ in fams)
                 + f" | {t[0]:+.1f} | {t[1]:+.1f} |")
        L.append("")
    L += ["The wall lift is the mean change in levels (0 to 255, all channels), over all scenes, of a "
          "95 %-white wall (linear 0.95, level 249) that is no light: *inside*, its inner part (8 px in "
          "from its edges; at most +6 is possible), *around*, the band 12 px wide round it, where a tool "
          "that takes the wall for a light spreads its glow. The truth's row gives the lift that the real "
          "lights near the wall give it; a tool should lift it by no more than that.", ""]
    if not have_blender:
        L += ["Blender's rows are left out: `blender` is not installed (`apt-get install blender`) "
              "or was skipped.", ""]
    L += ["## Star by blade count (mean over the families)", "",
          "| tool | " + " | ".join(f"{n} blades: defaults / best" for n in BLADES) + " |",
          "|---" * (len(BLADES) + 1) + "|"]
    for name, k, count, r in results:
        if k == "star":
            cells = [f"{fmt(np.mean(list(r['by_blades'][n]['default'].values())))} / "
                     f"{fmt(np.mean(list(r['by_blades'][n]['best'].values())))}" for n in BLADES]
            L.append(f"| {name} | " + " | ".join(cells) + " |")
    o = oracle["star"]
    cells = [f"{fmt(np.mean(list(o['by_blades'][n]['default'].values())))} / "
             f"{fmt(np.mean(list(o['by_blades'][n]['best'].values())))}" for n in BLADES]
    L += ["| the true optics on the clipped input | " + " | ".join(cells) + " |", ""]
    L += ["## The best settings", "", "| tool | kind | " + " | ".join(fams) + " |", "|---" * (len(fams) + 2) + "|"]
    for name, k, count, r in results:
        L.append(f"| {name} | {k} | " + " | ".join(f"`{r['label'][f]}`" for f in fams) + " |")
    for kind in ("bloom", "star"):
        r = oracle_wide[kind]
        L.append(f"| the true optics on the clipped input, 3 to 200 x white | {kind} | "
                 + " | ".join(f"`{r['label'][f]}`" for f in fams) + " |")
    L.append("")
    L += ["## The gap (err of the clipped input against the truth, levels)", "",
          "| scene | bloom | star (mean over blades) |", "|---|---|---|"]
    for n in gaps["bloom"]:
        L.append(f"| {n} | {gaps['bloom'][n]:.3f} | {gaps['star'][n]:.3f} |")
    L.append("")
    L += ["## Time per tool (all settings, all scenes)", "", "| tool | seconds |", "|---|---|"]
    L += [f"| {t} | {s:.0f} |" for t, s in timing.items()]
    L.append("")
    L += open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "method.md")).read().splitlines()
    with open(args.out, "w") as f:
        f.write("\n".join(L) + "\n")


if __name__ == "__main__":
    main()
