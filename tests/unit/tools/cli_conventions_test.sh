#!/bin/sh
# tavvy-cli's conventions, one case a row: exit status (0 done, 1 failed on the input, 2 bad
# usage), the stream that must say it (out: standard output, err: standard error; the other one
# stays empty) and a text it must hold.
# Usage: cli_conventions_test.sh TAVVY_CLI VERSION PICTURE_WITH_A_FACE MASKS_DIR BAD_PNG
set -u
CLI=$1 VERSION=$2 PIC=$3 MASKS=$4 BAD=$5
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
fail=0

# check STATUS STREAM TEXT ARGS...
check() {
  want_status=$1 stream=$2 text=$3
  shift 3
  status=0
  "$CLI" "$@" >"$TMP/out" 2>"$TMP/err" || status=$?
  other=err; [ "$stream" = err ] && other=out
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$text" "$TMP/$stream" || [ -s "$TMP/$other" ]; then
    echo "FAIL: tavvy-cli $*"
    echo "  wanted: exit $want_status, $stream saying: $text"
    echo "  got: exit $status; out: $(head -c 300 "$TMP/out")"
    echo "       err: $(head -c 300 "$TMP/err")"
    fail=1
  fi
}

# Help and version: standard output, exit 0; no command: the usage on standard error, exit 2.
check 0 out "usage: tavvy-cli mask IN OUT.png" --help
check 0 out "Exit status: 0 done, 1 failed on the input" -h
check 0 out "detect [--threads N] --bench N IMAGE" --help
check 0 out "tavvy-cli $VERSION" --version
check 2 err "usage: tavvy-cli mask" 
check 2 err 'tavvy-cli: unknown command "frobnicate"' frobnicate
check 0 out "--masks DIR" mask --help
check 0 out "one JSON object per line and picture" detect -h
check 0 out "png encode [--threads N] IN.pam OUT.png" png --help

# Bad usage names the command and the bad option or value, before any work.
check 2 err 'tavvy-cli mask: --threads "0": the number of threads must be a whole number from 1 to 256' \
  mask "$PIC" "$TMP/o.png" --threads 0
check 2 err "tavvy-cli mask: --threads needs a value" mask "$PIC" "$TMP/o.png" --threads
check 2 err "tavvy-cli mask: unknown option --frob" mask "$PIC" "$TMP/o.png" --frob
check 2 err "tavvy-cli mask: needs two files, the picture IN and the output OUT.png; got 1" mask "$PIC"
check 2 err 'tavvy-cli mask: the output "'"$TMP"'/o.jpg" does not end in .png' mask "$PIC" "$TMP/o.jpg"
check 2 err 'tavvy-cli mask: no mask named "Unicorn" in "'"$MASKS"'"; its masks: Alien, Cat, Clown,' \
  mask "$PIC" "$TMP/o.png" --masks "$MASKS" --mask Unicorn
check 2 err 'tavvy-cli detect: --threads "x": the number of threads' detect --threads x "$PIC"
check 2 err 'tavvy-cli detect: --bench "0": the number of runs' detect --bench 0 "$PIC"
check 2 err "tavvy-cli detect: unknown option --engine" detect --engine cnn "$PIC"
check 2 err "tavvy-cli detect: no picture given" detect --json
check 2 err 'tavvy-cli png: --threads "300": the number of threads' png encode --threads 300 "$TMP/a.pam" "$TMP/b.png"
check 2 err 'tavvy-cli png: unknown action "frob"' png frob a b
check 2 err 'tavvy-cli png: the output "'"$TMP"'/b.jpg" does not end in .png' png encode "$TMP/a.pam" "$TMP/b.jpg"
[ -e "$TMP/o.jpg" ] && { echo "FAIL: an output not ending in .png was written"; fail=1; }

# Failed on the input: exit 1, the reader's message after the command's name.
check 1 err "tavvy-cli mask: Cannot open file \"$TMP/none.png\"" mask "$TMP/none.png" "$TMP/o.png" --masks "$MASKS"
check 1 err "tavvy-cli detect: $TMP/none.png: Cannot open file" detect "$TMP/none.png"
check 1 err 'tavvy-cli png: The file being read is not a valid "Portable Network Graphics" image' png decode "$BAD" "$TMP/x.pam"

# Mask names as Windows matches file names: without regard to case, the file found whatever
# the case of its name.
check 0 out "Face" mask "$PIC" "$TMP/owl.png" --masks "$MASKS" --mask oWL
mkdir "$TMP/upper"
cp "$MASKS/Cat.png" "$TMP/upper/CAT.PNG"
check 0 out "Face" mask "$PIC" "$TMP/cat.PNG" --masks "$TMP/upper" --mask cat
[ -s "$TMP/owl.png" ] && [ -s "$TMP/cat.PNG" ] || { echo "FAIL: the masked pictures were not written"; fail=1; }

# detect --json: one JSON object per line and picture.
check 0 out '{"file": "'"$PIC"'", "faces": [[' detect --json "$PIC" "$PIC"
[ "$(grep -c '^{"file": ' "$TMP/out")" = 2 ] && [ "$(wc -l <"$TMP/out")" = 2 ] ||
  { echo "FAIL: detect --json with two pictures: $(cat "$TMP/out")"; fail=1; }

[ $fail -eq 0 ] && echo "cli conventions: ok"
exit $fail
