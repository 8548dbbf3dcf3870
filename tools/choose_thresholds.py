#!/usr/bin/env python3
"""Sweeps the detector's score threshold over a dump of eval_faces, without running it again.

    build/native/tools/eval_faces --min-score 0.3 --dump /tmp/cnn.jsonl
    tools/choose_thresholds.py /tmp/cnn.jsonl                 # one row per threshold
    tools/choose_thresholds.py /tmp/cnn.jsonl --at 0.6        # per picture at one threshold
    tools/choose_thresholds.py /tmp/cnn.jsonl --verify        # scoring agrees with eval_faces
    tools/choose_thresholds.py /tmp/cnn.jsonl --presence-auc 0.5 0.85

For each threshold T, only detections scoring >= T are kept and scored as eval_faces scores them
(one-to-one, best IoU first, IoU >= 0.4; a detection lying mostly inside an ignore box counts
neither way). Prints recall, false faces per picture-placement, the face-free pictures with any
false face, and whether the goals (recall >= 0.98, <= 0.1 false per picture-placement, face-free
pictures clean) are met. The sweep is close to, not exactly, what the detector gives when run
with minScore = T: its merging of overlapping candidates and its second look saw the candidates
down to the dump's own minimum. Confirm the chosen threshold with eval_faces --min-score T.

--presence-auc LO HI: over the detections scoring in [LO, HI) (each one a face or a false face as
eval_faces scores the whole line; ignored ones left out), how well the face-presence check
(the dump's "presence") and the score itself tell faces from false faces: the AUC of each, per set
and overall, and what each presence threshold would cost and save there.
"""
import argparse
import json
import sys
from collections import OrderedDict


def area(b):
    return max(0, b[2] - b[0]) * max(0, b[3] - b[1])


def intersection(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    return w * h if w > 0 and h > 0 else 0


def iou(a, b):
    i = intersection(a, b)
    u = area(a) + area(b) - i
    return i / u if u > 0 else 0.0


def outcomes(detections, faces, ignore, min_iou=0.4):
    """Per detection "face", "false" or "ignored", as tools/face_eval.h's match() decides."""
    pairs = []
    for d, det in enumerate(detections):
        for f, face in enumerate(faces):
            o = iou(det, face)
            if o >= min_iou:
                pairs.append((o, d, f))
    pairs.sort(key=lambda p: -p[0])  # stable, as std::stable_sort
    used_d, used_f = set(), set()
    for _, d, f in pairs:
        if d in used_d or f in used_f:
            continue
        used_d.add(d)
        used_f.add(f)
    result = []
    for d, det in enumerate(detections):
        if d in used_d:
            result.append("face")
        elif any(intersection(det, g) > 0.5 * area(det) for g in ignore):
            result.append("ignored")
        else:
            result.append("false")
    return result


def score(detections, faces, ignore, min_iou=0.4):
    """(found, false) as tools/face_eval.h's match() counts them."""
    o = outcomes(detections, faces, ignore, min_iou)
    return o.count("face"), o.count("false")


def auc(positives, negatives):
    """The chance that a random positive scores above a random negative (ties count half)."""
    if not positives or not negatives:
        return float("nan")
    ranked = sorted([(v, 1) for v in positives] + [(v, 0) for v in negatives])
    rank_sum, i = 0.0, 0
    while i < len(ranked):
        j = i
        while j < len(ranked) and ranked[j][0] == ranked[i][0]:
            j += 1
        mean_rank = (i + 1 + j) / 2  # ranks i+1 .. j share their mean
        rank_sum += mean_rank * sum(1 for k in range(i, j) if ranked[k][1])
        i = j
    n, m = len(positives), len(negatives)
    return (rank_sum - n * (n + 1) / 2) / (n * m)


def presence_auc(lines, low, high):
    groups = OrderedDict()
    for row in lines:
        dets = row["detections"]
        if dets and "presence" not in dets[0]:
            sys.exit("the dump has no presence values (made by an older eval_faces?)")
        for det, what in zip(dets, outcomes([d["box"] for d in dets], row["faces"], row["ignore"])):
            if what == "ignored" or not low <= det["score"] < high:
                continue
            for key in (row["set"], "all"):
                groups.setdefault(key, ([], []))[0 if what == "face" else 1].append(det)
    print(f"detections scoring in [{low:g}, {high:g}): faces, false faces, AUC of presence and of the score")
    for key, (faces, falses) in groups.items():
        print(f"  {key:8} {len(faces):6} {len(falses):6}  presence {auc([d['presence'] for d in faces], [d['presence'] for d in falses]):.3f}"
              f"  score {auc([d['score'] for d in faces], [d['score'] for d in falses]):.3f}")
    faces, falses = groups.get("all", ([], []))
    print("presence below T dropped: faces lost, false faces removed (of those in the band)")
    for t in (0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.9):
        lost = sum(d["presence"] < t for d in faces)
        removed = sum(d["presence"] < t for d in falses)
        print(f"  T {t:4.2f}: {lost:5}/{len(faces):<5} lost  {removed:5}/{len(falses):<5} removed")


def read_dump(path):
    heads, lines = {}, []
    with open(path) as f:
        for n, text in enumerate(f, 1):
            text = text.strip()
            if not text:
                continue
            try:
                row = json.loads(text)
            except json.JSONDecodeError as e:
                sys.exit(f"{path}:{n}: not JSON: {e}")
            if "file" in row:
                lines.append(row)
            else:
                heads[row["engine"]] = row
    return heads, lines


def evaluate(lines, threshold):
    """Per picture (set/file) [faces, found, false, placements with a false face, face-free]; totals."""
    return evaluate_kept(lines, lambda row: [d["box"] for d in row["detections"] if d["score"] >= threshold])


def evaluate_kept(lines, kept_boxes):
    """evaluate with the boxes kept_boxes(row) keeps of each picture-placement."""
    pictures = OrderedDict()
    for row in lines:
        kept = kept_boxes(row)
        found, false = score(kept, row["faces"], row["ignore"])
        p = pictures.setdefault(row["set"] + "/" + row["file"], [0, 0, 0, 0, len(row["faces"]) == 0])
        p[0] += len(row["faces"])
        p[1] += found
        p[2] += false
        p[3] += false > 0  # on a face-free picture, any false face (ignore boxes count neither way)
    faces = sum(p[0] for p in pictures.values())
    found = sum(p[1] for p in pictures.values())
    false = sum(p[2] for p in pictures.values())
    dirty = [name for name, p in pictures.items() if p[4] and p[3]]
    return pictures, faces, found, false, dirty


def print_pictures(pictures, faces, found, false, dirty, runs):
    """The per-picture table of evaluate's results, then the totals."""
    print(f"{'picture':40} {'faces':>6} {'found':>6} {'false':>6}")
    for name, p in pictures.items():
        print(f"{name:40} {p[0]:6} {p[1]:6} {p[2]:6}")
    print(f"{'total':40} {faces:6} {found:6} {false:6}")
    print(f"recall {found / max(faces, 1):.3f}, false per picture-placement {false / runs:.3f}, "
          f"face-free with a false face: {', '.join(dirty) or 'none'}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--engine", default=None, help="engine in the dump (default: the first)")
    ap.add_argument("--from", dest="low", type=float, default=None, help="lowest threshold (default: the dump's)")
    ap.add_argument("--to", dest="high", type=float, default=0.95)
    ap.add_argument("--step", type=float, default=0.025)
    ap.add_argument("--at", type=float, default=None, help="per-picture table at this threshold")
    ap.add_argument("--presence-auc", nargs=2, type=float, metavar=("LO", "HI"), default=None,
                    help="AUC of presence and of the score over detections scoring in [LO, HI)")
    ap.add_argument("--verify", action="store_true",
                    help="check that every line scores as eval_faces scored it (all detections kept)")
    args = ap.parse_args()

    heads, lines = read_dump(args.dump)
    if not lines:
        sys.exit(f"{args.dump}: no pictures")
    engine = args.engine or lines[0]["engine"]
    lines = [row for row in lines if row["engine"] == engine]
    if not lines:
        sys.exit(f"{args.dump}: nothing from engine {engine}")
    settings = heads.get(engine, {}).get("settings", {})
    floor = settings.get("minScore", 0.0)
    placements = len({row["placement"] for row in lines})
    runs = len(lines)

    if args.presence_auc is not None:
        presence_auc(lines, *args.presence_auc)
        return 0

    if args.verify:
        bad = 0
        for row in lines:
            got = score([d["box"] for d in row["detections"]], row["faces"], row["ignore"])
            if got != (row["found"], row["false"]):
                bad += 1
                print(f"{row['set']}/{row['file']} {row['placement']}: here {got}, eval_faces "
                      f"{(row['found'], row['false'])}")
        print(f"{engine}: {runs - bad} of {runs} picture-placements score alike")
        return 1 if bad else 0

    if args.at is not None:
        pictures, faces, found, false, dirty = evaluate(lines, args.at)
        print(f"{engine} at threshold {args.at:g} over {placements} placements")
        print_pictures(pictures, faces, found, false, dirty, runs)
        return 0

    low = floor if args.low is None else args.low
    if low < floor:
        print(f"note: the dump holds detections from {floor:g} up only", file=sys.stderr)
    print(f"{engine}: {runs} picture-placements ({placements} placements), detections from {floor:g} up")
    print(f"{'threshold':>9} {'recall':>7} {'found':>11} {'false':>6} {'false/pic':>9} {'goals':>5}  face-free with a false face")
    best = None
    steps = int(round((args.high - low) / args.step)) if args.high >= low else -1
    for i in range(steps + 1):
        t = round(low + i * args.step, 6)
        _, faces, found, false, dirty = evaluate(lines, t)
        recall = found / max(faces, 1)
        met = recall >= 0.98 and false <= 0.1 * runs and not dirty
        if met and best is None:
            best = t
        print(f"{t:9.3f} {recall:7.3f} {found:5}/{faces:<5} {false:6} {false / runs:9.3f} {'met' if met else '-':>5}  "
              f"{len(dirty)}: {' '.join(dirty)}")
    print(f"lowest threshold meeting the goals: {best if best is not None else 'none'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
