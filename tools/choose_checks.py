#!/usr/bin/env python3
"""Chooses the detector's checks over a dump of eval_faces, without running it again.

    build/native/tools/eval_faces --min-score 0.4 --drop-nested 0 --colour-check 0 --flat-limit 2 \
        --presence-bias -100 --dump /tmp/checks.jsonl
    tools/choose_checks.py /tmp/checks.jsonl --fit               # fits the rule, checked picture by picture
    tools/choose_checks.py /tmp/checks.jsonl                     # the sweep of the presence-only rule
    tools/choose_checks.py /tmp/checks.jsonl --at 0.7,0.9,2.92,0.233,-0.0715,8.08,4.11   # per picture

Every detection of the dump carries the network's score, the face-presence check's value,
whether its brow has a face's colour, its share of flat fill and its texture (contrast, colours).
For settings MIN, SURE, the rule's weights and bias (and the nested-box rule, the colour check and
the flat-fill limit) a detection is kept when it scores SURE or more, or when it scores MIN or more
and
    WS * logit(score) + WP * logit(presence) + WC * contrast + WK * colours >= BIAS,
after the nested-box rule has dropped boxes nested in a better-scoring kept one and the colour and
flat-fill checks have dropped theirs, and scored as eval_faces scores it
(tools/choose_thresholds.py).

--fit: a logistic regression of face against false face over the doubtful candidates (MIN <= score
< SURE, after the nested-box rule and the colour and flat-fill checks; ignored ones left out) on
logit(score), logit(presence), contrast and colours. What it would do on pictures it never saw is
measured by leaving each picture out in turn: fitted on the others, judged on it. Prints that
recall, false faces per picture-placement and dirty face-free pictures for each probability
threshold, then the weights and the bias (for that threshold) fitted on every picture, in the
detector's units: the numbers to put in DetectorSettings.

The sweep (without --fit) tries the presence-only rule (WP 1, WC = WK = 0) over MIN, SURE, WS and
BIAS and prints the settings that meet the goals (recall >= 0.98, <= 0.1 false faces per
picture-placement, no false face on a face-free picture) with the highest recall, or else the best
recall at <= 0.1 false per picture-placement.
Confirm the choice with eval_faces itself: the dump's candidates were merged down to its own
minimum score, which can move a box a little.
"""
import argparse
import math
import sys

from choose_thresholds import area, evaluate_kept, intersection, outcomes, print_pictures, read_dump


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


def rule_value(d, weights):
    """The left side of the rule for a detection, weights (WS, WP, WC, WK)."""
    ws, wp, wc, wk = weights
    return (ws * logit(d["score"]) + wp * logit(d["presence"]) + wc * d.get("contrast", 0)
            + wk * d.get("colours", 0))


def candidates(detections, low, nested, colour, flat):
    """The detections scoring low or more that the nested-box rule and the colour and flat-fill
    checks leave, best first."""
    cands = [d for d in detections if d["score"] >= low]
    cands.sort(key=lambda d: -d["score"])  # stable, as the detector's stable sort
    if nested:
        kept = []
        for d in cands:
            if not any(nests(d["box"], k["box"], nested[0], nested[1]) for k in kept):
                kept.append(d)
        cands = kept
    return [d for d in cands if not (colour and not d["colour"]) and not (flat <= 1 and d.get("flat", 0) >= flat)]


def kept_boxes(detections, low, sure, weights, bias, nested, colour, flat=2.0):
    """The boxes the detector keeps with these settings, as detector.cpp decides; weights
    (WS, WP, WC, WK)."""
    return [d["box"] for d in candidates(detections, low, nested, colour, flat)
            if d["score"] >= sure or rule_value(d, weights) >= bias]


def evaluate(lines, settings):
    return evaluate_kept(lines, lambda row: kept_boxes(row["detections"], *settings))


FEATURES = ("logit(score)", "logit(presence)", "contrast", "colours")


def features(d):
    return [logit(d["score"]), logit(d["presence"]), d["contrast"], d["colours"]]


def fit_logistic(x, y, ridge=1e-2, rounds=50):
    """Weights (the last one the constant) of a logistic regression by Newton's method, with a
    small ridge on standardised features; returned in the features' own units."""
    import numpy as np
    mean, sd = x.mean(0), x.std(0) + 1e-9
    z = np.hstack([(x - mean) / sd, np.ones((len(x), 1))])
    w = np.zeros(z.shape[1])
    for _ in range(rounds):
        p = 1 / (1 + np.exp(-z @ w))
        gradient = z.T @ (p - y) + ridge * w
        hessian = (z.T * (p * (1 - p))) @ z + ridge * np.eye(len(w))
        step = np.linalg.solve(hessian, gradient)
        w -= step
        if np.abs(step).max() < 1e-10:
            break
    raw = w[:-1] / sd
    return np.append(raw, w[-1] - np.sum(raw * mean))


def fit(lines, low, sure, nested, colour, flat):
    import numpy as np
    if "contrast" not in next((d for row in lines for d in row["detections"]), {"contrast": 0}):
        sys.exit("the dump has no texture (contrast, colours): make it again with this eval_faces")
    doubtful = []  # (line index, detection, picture, face or not)
    for i, row in enumerate(lines):
        kept = candidates(row["detections"], low, nested, colour, flat)
        for d, outcome in zip(kept, outcomes([d["box"] for d in kept], row["faces"], row["ignore"])):
            if d["score"] < sure and outcome != "ignored":
                doubtful.append((i, d, row["set"] + "/" + row["file"], outcome == "face"))
    x = np.array([features(d) for _, d, _, _ in doubtful])
    y = np.array([float(f) for _, _, _, f in doubtful])
    pictures = np.array([p for _, _, p, _ in doubtful])
    # Each picture judged by the weights fitted on the others.
    unseen = {}
    for picture in sorted(set(pictures)):
        out = pictures == picture
        w = fit_logistic(x[~out], y[~out])
        for k in np.nonzero(out)[0]:
            unseen[id(doubtful[k][1])] = float(w[:-1] @ x[k] + w[-1])
    runs = len(lines)
    print(f"{runs} picture-placements, {len(doubtful)} doubtful candidates ({int(y.sum())} faces) between "
          f"{low:g} and {sure:g}; nested rule {nested}, colour check {int(colour)}, flat limit {flat:g}")
    print("each picture judged by weights fitted on the others:")
    print(f"{'p >=':>6} {'recall':>7} {'false/pic':>9} {'dirty':>5}")
    for t in (0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9):
        cut = logit(t)

        def kept(row):
            return [d["box"] for d in candidates(row["detections"], low, nested, colour, flat)
                    if d["score"] >= sure or unseen.get(id(d), -1e9) >= cut]
        _, faces, found, false, dirty = evaluate_kept(lines, kept)
        print(f"{t:6.2f} {found / max(faces, 1):7.3f} {false / runs:9.3f} {len(dirty):5}")
    w = fit_logistic(x, y)
    print("fitted on every picture: " + ", ".join(f"{n} {v:.4g}" for n, v in zip(FEATURES, w[:-1])) +
          f"; bias for p >= t: logit(t) - ({w[-1]:.4g})")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--at", default=None,
                    help="MIN,SURE,WS,BIAS or MIN,SURE,WS,WP,WC,WK,BIAS: per-picture table at these settings")
    ap.add_argument("--fit", action="store_true", help="fit the rule's weights (see above)")
    ap.add_argument("--fit-min", type=float, default=0.7, help="MIN for --fit")
    ap.add_argument("--fit-sure", type=float, default=0.9, help="SURE for --fit")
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

    if args.fit:
        return fit(lines, args.fit_min, args.fit_sure, nested, colour, flat)

    if args.at:
        values = [float(v) for v in args.at.split(",")]
        if len(values) == 4:
            low, sure, weights, bias = values[0], values[1], (values[2], 1.0, 0.0, 0.0), values[3]
        elif len(values) == 7:
            low, sure, weights, bias = values[0], values[1], tuple(values[2:6]), values[6]
        else:
            sys.exit("--at takes MIN,SURE,WS,BIAS or MIN,SURE,WS,WP,WC,WK,BIAS")
        pictures, faces, found, false, dirty = evaluate(lines, (low, sure, weights, bias, nested, colour, flat))
        print(f"min {low:g}, sure {sure:g}, weights {weights}, bias {bias:g}, nested {nested}, colour {int(colour)}, "
              f"flat {flat:g}")
        print_pictures(pictures, faces, found, false, dirty, runs)
        return 0

    rows = []
    for low in (0.6, 0.65, 0.7, 0.75):
        for sure in (0.85, 0.9, 1.01):
            for weight in (1.0, 2.0, 3.0):
                for bias in (1.0, 2.0, 3.0, 4.0):
                    settings = (low, sure, (weight, 1.0, 0.0, 0.0), bias, nested, colour, flat)
                    _, faces, found, false, dirty = evaluate(lines, settings)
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
