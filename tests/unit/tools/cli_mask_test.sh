#!/bin/sh
# tavvy-cli mask with a masks folder holding entries that cannot be read (a link that loops, a
# link to nowhere): they stop nothing unless the chosen mask is one of them, and then the
# message is the program's own.
# Usage: cli_mask_test.sh TAVVY_CLI PICTURE_WITH_FACES MASK.png
set -u
CLI=$1 PICTURE=$2 MASK=$3
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir "$TMP/masks"
cp "$MASK" "$TMP/masks/Cat.png"
ln -s Loop.png "$TMP/masks/Loop.png"
ln -s Nowhere "$TMP/masks/Gone.png"
fail=0

# A mask that reads is drawn, whatever else the folder holds.
if ! "$CLI" mask "$PICTURE" "$TMP/out.png" --masks "$TMP/masks" --mask Cat >"$TMP/out" 2>"$TMP/err"; then
  echo "FAIL: --mask Cat with unreadable entries beside it: $(cat "$TMP/err")"; fail=1
fi
grep -q "Faces Detected\|Face Detected" "$TMP/out" || { echo "FAIL: no caption: $(cat "$TMP/out")"; fail=1; }

for name in Loop Gone; do
  status=0
  "$CLI" mask "$PICTURE" "$TMP/out.png" --masks "$TMP/masks" --mask $name >/dev/null 2>"$TMP/err" || status=$?
  case $name in
    Loop) reason="Too many levels of symbolic links" ;;
    Gone) reason="No such file or directory" ;;
  esac
  want="tavvy-cli mask: Cannot open file \"$TMP/masks/$name.png\". $reason"
  if [ $status -ne 1 ] || [ "$(cat "$TMP/err")" != "$want" ]; then
    echo "FAIL: --mask $name: exit $status, said: $(cat "$TMP/err")"; echo "  wanted: $want"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "cli mask: unreadable entries: ok"
exit $fail
