#!/bin/sh
# tavvy-cli png: decode -> encode -> decode gives the same RGB_ALPHA PAM for an opaque picture,
# on one thread and on several, and a damaged file exits 1 with the reader's message on stderr.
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

# A picture big enough to be split: one stream and two give different files, the same pixels.
{ printf 'P7\nWIDTH 700\nHEIGHT 400\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
  head -c 1120000 /dev/urandom | tr '\000-\077' '\100-\177'; } > "$TMP/big.pam"
"$CLI" png encode --threads 1 "$TMP/big.pam" "$TMP/one.png"
"$CLI" png encode "$TMP/big.pam" "$TMP/two.png" --threads 2
if cmp -s "$TMP/one.png" "$TMP/two.png"; then echo "--threads 2 wrote the single stream"; exit 1; fi
"$CLI" png decode "$TMP/one.png" "$TMP/one.pam"
"$CLI" png decode "$TMP/two.png" "$TMP/two.pam"
cmp "$TMP/one.pam" "$TMP/two.pam"
for bad in 0 257 x; do
  status=0
  "$CLI" png encode --threads $bad "$TMP/big.pam" "$TMP/bad.png" 2>/dev/null || status=$?
  [ "$status" = 2 ] || { echo "--threads $bad: exit status $status, expected 2"; exit 1; }
done

status=0
"$CLI" png decode "$DATA/pngsuite/xs1n0g01.png" "$TMP/x.pam" 2>"$TMP/err" || status=$?
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; exit 1; }
expected='tavvy-cli png: The file being read is not a valid "Portable Network Graphics" image because it contains an invalid header. This file may be corrupted, try obtaining it again'
[ "$(cat "$TMP/err")" = "$expected" ] || { echo "unexpected message: $(cat "$TMP/err")"; exit 1; }
echo ok
