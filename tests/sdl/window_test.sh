#!/usr/bin/env bash
# The game in a real window under Xvfb: a real click on a real button, then the
# game's own capture of the frame, checked for its size and its content.
#   window_test.sh GAME_BINARY OUTPUT_PNG
set -euo pipefail
game_bin=$1
out=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
for n in $(seq 90 190); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=":$n"; break; }
done
Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$disp
for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done

rm -f "$out"
# HOME and XDG folders point into the temporary folder: no real player's data is touched.
HOME="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  "$game_bin" --scene DemoScene --capture "$out" --capture-at 3.5 --quit-after 4 >"$work/game.log" 2>&1 &
game=$!
pids+=($game)

wid=$(timeout 20 xdotool search --sync --onlyvisible --name "Twirlaxy 3D" | head -n 1)
sleep 1
# "Open popup" sits at (540, 1715) of the 1080 x 1920 layout: (270, 857) in a 540 x 960 window.
xdotool mousemove --window "$wid" 270 857 click 1

if ! wait "$game"; then
  echo "the game failed:"; cat "$work/game.log"; exit 1
fi
cat "$work/game.log"
[ -s "$out" ] || { echo "no screenshot was written"; exit 1; }

size=$(identify -format "%w %h" "$out")
[ "$size" = "540 960" ] || { echo "screenshot is $size, expected 540 960"; exit 1; }
# Not blank: some spread of brightness over the picture.
spread=$(convert "$out" -colorspace Gray -format "%[fx:standard_deviation]" info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0.03) }' || { echo "screenshot looks blank (deviation $spread)"; exit 1; }
# The click opened the popup: its panel colour fills the middle of the screen.
pixel=$(convert "$out" -format "%[fx:int(255*p{270,450}.r)] %[fx:int(255*p{270,450}.g)] %[fx:int(255*p{270,450}.b)]" info:)
read -r r g b <<<"$pixel"
if [ $((r < 20 || r > 55 || g < 15 || g > 50 || b < 60 || b > 105)) -eq 1 ]; then
  echo "the popup is not showing at the centre: pixel is ($pixel), expected about (36 31 82)"; exit 1
fi
grep -q "screenshot saved" "$work/game.log"
echo "window test passed: $out ($size), centre ($pixel)"
