#!/usr/bin/env python3
"""Chooses the detector's checks over a dump of eval_faces, without running it again.

    build/native/tools/eval_faces --min-score 0.4 --drop-nested 0 --colour-check 0 --flat-limit 2 \
        --presence-bias -100 --dump /tmp/checks.jsonl
    tools/choose_checks.py /tmp/checks.jsonl                      # the sweep, best settings last
    tools/choose_checks.py /tmp/checks.jsonl --at 0.5,0.85,0.5    # per picture at LOW,HIGH,PRESENCE

Every detection of the dump carries the network's score, the face-presence check's value,
whether its brow has a face's colour and its share of flat fill. For settings LOW, HIGH, PRESENCE
(and the nested-box rule, the colour check and the flat-fill limit) a detection is kept when
    score >= HIGH, or LOW <= score < HIGH and presence >= PRESENCE,
after the nested-box rule has dropped boxes nested in a better-scoring kept one and the colour and
flat-fill checks have dropped theirs, and scored as
eval_faces scores it (tools/choose_thresholds.py). The sweep prints the settings that meet the
goals (recall >= 0.98, <= 0.1 false faces per picture-placement, no false face on a face-free
picture) with the highest recall, or else the best recall at <= 0.1 false per picture-placement.
Confirm the choice with eval_faces itself: the dump's candidates were merged down to its own
minimum score, which can move a box a little.
"""
import argparse
import math
import sys

from choose_thresholds import area, evaluate_kept, intersection, print_pictures, read_dump


def side(b):
    return math.sqrt(max(0, b[2] - b[0]) * max(0, b[3] - b[1]))


def nests(a, b, ratio, inside):
    big, small = (a, b) if side(a) >= side(b) else (b, a)
    if not side(big) >= ratio * side(small):
        return False
    s = area(small)
    return s > 0 and intersection(big, small) >= inside * s


def logit(p):
    p = min(max(p, 1e-6), 1 - 1e-6)
    return math.log(p / (1 - p))


def kept_boxes(detections, low, sure, weight, bias, nested, colour, flat=2.0):
    """The boxes the detector keeps with these settings, as detector.cpp decides."""
    cands = [d for d in detections if d["score"] >= low]
    cands.sort(key=lambda d: -d["score"])  # stable, as the detector's stable sort
    if nested:
        kept = []
        for d in cands:
            if not any(nests(d["box"], k["box"], nested[0], nested[1]) for k in kept):
                kept.append(d)
        cands = kept
    out = []
    for d in cands:
        if colour and not d["colour"]:
            continue
        if flat <= 1 and d.get("flat", 0) >= flat:
            continue
        if d["score"] >= sure or weight * logit(d["score"]) + logit(d["presence"]) >= bias:
            out.append(d["box"])
    return out


def evaluate(lines, settings):
    return evaluate_kept(lines, lambda row: kept_boxes(row["detections"], *settings))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--at", default=None, help="MIN,SURE,WEIGHT,BIAS: per-picture table at these settings")
    ap.add_argument("--nested", default="1.6,0.7", help="RATIO,INSIDE of the nested-box rule, or 0 for off")
    ap.add_argument("--colour", type=int, default=1, help="colour check 1 or 0")
    ap.add_argument("--flat", type=float, default=0.2, help="flat-fill limit (above 1: off)")
    args = ap.parse_args()

    _, lines = read_dump(args.dump)
    if not lines or "presence" not in (lines[0]["detections"] or [{"presence": 0}])[0]:
        sys.exit(f"{args.dump}: no pictures, or no checks in it (eval_faces --dump)")
    runs = len(lines)
    nested = None if args.nested == "0" else tuple(float(v) for v in args.nested.split(","))
    colour = bool(args.colour)
    flat = args.flat

    if args.at:
        low, sure, weight, bias = (float(v) for v in args.at.split(","))
        pictures, faces, found, false, dirty = evaluate(lines, (low, sure, weight, bias, nested, colour, flat))
        print(f"min {low:g}, sure {sure:g}, weight {weight:g}, bias {bias:g}, nested {nested}, colour {int(colour)}, "
              f"flat {flat:g}")
        print_pictures(pictures, faces, found, false, dirty, runs)
        return 0

    rows = []
    for low in (0.6, 0.65, 0.7, 0.75):
        for sure in (0.85, 0.9, 1.01):
            for weight in (1.0, 2.0, 3.0):
                for bias in (1.0, 2.0, 3.0, 4.0):
                    _, faces, found, false, dirty = evaluate(lines, (low, sure, weight, bias, nested, colour, flat))
                    rows.append((found / max(faces, 1), false / runs, len(dirty), low, sure, weight, bias))
    print(f"{runs} picture-placements; nested rule {nested}, colour check {int(colour)}, flat limit {flat:g}")
    print(f"{'recall':>7} {'false/pic':>9} {'dirty':>5} {'min':>5} {'sure':>5} {'weight':>6} {'bias':>5}")
    met = sorted([r for r in rows if r[0] >= 0.98 and r[1] <= 0.1 and r[2] == 0], key=lambda r: -r[0])[:10]
    clean = sorted(rows, key=lambda r: (r[2], -r[0]))[:10]
    for title, group in (("meeting the goals", met), ("fewest dirty face-free pictures, then recall", clean),
                         ("best recall at <= 0.1 false/pic", sorted([r for r in rows if r[1] <= 0.1], key=lambda r: -r[0])[:10]),
                         ("best recall at <= 0.25 false/pic", sorted([r for r in rows if r[1] <= 0.25], key=lambda r: -r[0])[:10])):
        print(f"-- {title}")
        for r in group:
            print(f"{r[0]:7.3f} {r[1]:9.3f} {r[2]:5} {r[3]:5.2f} {r[4]:5.2f} {r[5]:6.1f} {r[6]:5.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
