#!/usr/bin/env python3
"""What a second, finer look at small doubtful candidates would win, from two dumps of eval_faces.

    build/native/tools/eval_faces --min-score 0.4 --drop-nested 0 --colour-check 0 --flat-limit 2 \
        --presence-bias -100 --dump /tmp/coarse.jsonl
    build/native/tools/eval_faces --finest-scale 2 --min-score 0.4 --drop-nested 0 --colour-check 0 \
        --flat-limit 2 --presence-bias -100 --dump /tmp/fine.jsonl
    tools/finer_look.py /tmp/coarse.jsonl /tmp/fine.jsonl

The candidates of the first dump that score in [LOW, HIGH) (below the shipped minimum score) and
are smaller than SIDE pixels are the small faces a finer look could bring back, and what it would
have to throw away again. Each is a face or a false face as eval_faces scores its line (ignored
ones are left out); its score at the finer pyramid is the best of the second dump's boxes that
overlap it (IoU >= 0.5) on the same picture-placement. Prints how many faces and false faces there
are, and how many of each the finer look lifts to HIGH and to SURE.
"""
import argparse
from collections import Counter

from choose_checks import side
from choose_thresholds import iou, outcomes, read_dump


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("coarse")
    ap.add_argument("fine")
    ap.add_argument("--low", type=float, default=0.4)
    ap.add_argument("--high", type=float, default=0.7)
    ap.add_argument("--sure", type=float, default=0.9)
    ap.add_argument("--side", type=float, default=48)
    a = ap.parse_args()
    _, coarse = read_dump(a.coarse)
    _, fine = read_dump(a.fine)
    finer = {(r["set"], r["file"], r["placement"]): r["detections"] for r in fine}
    counts = Counter()
    for row in coarse:
        dets = row["detections"]
        kinds = outcomes([d["box"] for d in dets], row["faces"], row["ignore"])
        others = finer[(row["set"], row["file"], row["placement"])]
        for d, kind in zip(dets, kinds):
            if kind == "ignored" or not (a.low <= d["score"] < a.high) or side(d["box"]) >= a.side:
                continue
            best = max((o["score"] for o in others if iou(o["box"], d["box"]) >= 0.5), default=0.0)
            counts[kind] += 1
            counts[kind, "high"] += best >= a.high
            counts[kind, "sure"] += best >= a.sure
    print(f"candidates scoring {a.low} .. {a.high} and smaller than {a.side:g} px, lifted by the finer pyramid")
    for kind in ("face", "false"):
        high, sure = counts[kind, "high"], counts[kind, "sure"]
        print(f"{kind:6} {counts[kind]:6}   to >= {a.high}: {high:5}   to >= {a.sure}: {sure:5}")


if __name__ == "__main__":
    main()
