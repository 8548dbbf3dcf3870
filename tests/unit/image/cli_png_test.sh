#!/bin/sh
# tavvy-cli png: decode -> encode -> decode gives the same RGB_ALPHA PAM for an opaque picture,
# and a damaged file exits 1 with the reader's message on stderr.
set -eu
CLI=$1
DATA=$2
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$CLI" png decode "$DATA/pngsuite/basn2c08.png" "$TMP/a.pam"
head -c 67 "$TMP/a.pam" | grep -q "TUPLTYPE RGB_ALPHA" || { echo "no RGB_ALPHA header"; exit 1; }
[ "$(head -n 1 "$TMP/a.pam")" = P7 ] || { echo "not P7"; exit 1; }
"$CLI" png encode "$TMP/a.pam" "$TMP/b.png"
"$CLI" png decode "$TMP/b.png" "$TMP/b.pam"
cmp "$TMP/a.pam" "$TMP/b.pam"

status=0
"$CLI" png decode "$DATA/pngsuite/xs1n0g01.png" "$TMP/x.pam" 2>"$TMP/err" || status=$?
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; exit 1; }
expected='The file being read is not a valid "Portable Network Graphics" image because it contains an invalid header. This file may be corrupted, try obtaining it again'
[ "$(cat "$TMP/err")" = "$expected" ] || { echo "unexpected message: $(cat "$TMP/err")"; exit 1; }
echo ok
