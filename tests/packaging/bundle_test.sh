#!/usr/bin/env bash
# scripts/bundle on this build: the tarball unpacks to a folder that plays the whole
# headless demo from wherever it is, with the bundled libraries (not the system's copies)
# and its own fonts, and opens SDL_mixer from the bundle when a window plays.
#   bundle_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
source_dir=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
has() { grep -qF -- "$2" <<<"$1" || fail "expected '$2' in:"$'\n'"$1"; }
game() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u TW_FONT_DIR -u LD_LIBRARY_PATH \
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" "$@"
}

"$source_dir/scripts/bundle" --from "$build" --out "$work" >"$work/bundle.log" || { cat "$work/bundle.log"; fail "scripts/bundle failed"; }
tarball=$(echo "$work"/twirlaxy3d-*-linux-*.tar.gz)
[ -f "$tarball" ] || fail "no tarball in $work"
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball"
# Relocatable: it runs from a folder of another name than it was packed in.
mv "$work/unpacked"/twirlaxy3d-* "$work/unpacked/moved"
b=$work/unpacked/moved
lib=$b/lib

# --- what it carries -----------------------------------------------------------------
for f in twirlaxy bin/twirlaxy bin/twirlaxy-db README.txt share/twirlaxy3d/demo/demo.tws \
         share/twirlaxy3d/fonts/Inter-Regular.otf share/twirlaxy3d/fonts/Inter-Bold.otf \
         share/twirlaxy3d/fonts/Comfortaa-Regular.ttf share/twirlaxy3d/fonts/Comfortaa-Bold.ttf \
         share/doc/twirlaxy3d/licenses/fonts-inter.copyright share/doc/twirlaxy3d/licenses/fonts-comfortaa.copyright \
         share/doc/twirlaxy3d/licenses/libsdl2-2.0-0.copyright \
         lib/libSDL2-2.0.so.0 lib/libSDL2_mixer-2.0.so.0 lib/libepoxy.so.0 lib/libfreetype.so.6 lib/libharfbuzz.so.0 \
         lib/libpng16.so.16 lib/libdeflate.so.0 lib/libcurl.so.4 lib/libsqlite3.so.0; do
  [ -e "$b/$f" ] || fail "the bundle has no $f"
done
for f in libc.so.6 libstdc++.so.6 libgcc_s.so.1 libGL.so.1 libEGL.so.1 libX11.so.6 libasound.so.2; do
  [ ! -e "$lib/$f" ] || fail "the bundle carries the system's $f"
done
readelf -d "$b/bin/twirlaxy" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' || fail "bin/twirlaxy has no runpath \$ORIGIN/../lib"
for f in "$lib"/*; do
  readelf -d "$f" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "$(basename "$f") has no runpath \$ORIGIN"
done
! readelf -S "$b/bin/twirlaxy" | grep -qE '\.symtab|\.debug_' || fail "bin/twirlaxy is not stripped"
# Every library the binary or SDL_mixer needs is found, and a bundled one in the bundle.
for f in "$b/bin/twirlaxy" "$b/bin/twirlaxy-db" "$lib/libSDL2_mixer-2.0.so.0"; do
  ! ldd "$f" | grep -q "not found" || fail "$(basename "$f") needs a library that is not found: $(ldd "$f" | grep 'not found')"
done

# The libraries a run loaded (LD_DEBUG's "calling init" lines): each one the bundle carries
# must have come from it.
loaded_from_bundle() {
  local log=$1 want i
  shift
  local -a inits real
  mapfile -t inits < <(grep -h "calling init: " "$log".* | sed 's/.*calling init: //' | sort -u)
  mapfile -t real < <(readlink -f "${inits[@]}")
  local carried
  carried=$(readlink -f "$lib")
  for i in "${!inits[@]}"; do
    name=${inits[i]##*/}
    if [ -e "$lib/$name" ] && [ "${real[i]}" != "$carried/$name" ]; then
      fail "$name was loaded from ${inits[i]}, not from the bundle"
    fi
  done
  for want in "$@"; do
    printf '%s\n' "${real[@]}" | grep -qx "$carried/$want" || fail "$want was not loaded from the bundle"
  done
}

# --- the whole headless game -----------------------------------------------------------
out=$(game LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/headless" "$b/twirlaxy" --headless) || fail "the bundle's demo failed:"$'\n'"$out"
has "$out" "Headless demo: $b/share/twirlaxy3d/demo/demo.tws"
has "$out" "commands passed"
loaded_from_bundle "$work/headless" libSDL2-2.0.so.0 libcurl.so.4 libsqlite3.so.0 libepoxy.so.0 libfreetype.so.6

version=$(game "$b/twirlaxy" --version)
has "$version" "assets: $b/share/twirlaxy3d (installed with the binary)"
has "$version" "font, sans: $b/share/twirlaxy3d/fonts/Inter-Regular.otf"
has "$version" "font, display bold: $b/share/twirlaxy3d/fonts/Comfortaa-Bold.ttf"
game "$b/bin/twirlaxy-db" --help >/dev/null || fail "the bundle's twirlaxy-db does not start"

# --- a window on a hidden screen: the sound device opens SDL_mixer from the bundle -----------
out=$(game SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/window" \
      "$b/twirlaxy" --capture "$work/shot.png" --capture-at 0.3 --quit-after 0.4 --size 270x480 2>&1) ||
  fail "the bundle's window failed:"$'\n'"$out"
has "$out" "screenshot saved: $work/shot.png"
loaded_from_bundle "$work/window" libSDL2_mixer-2.0.so.0 libSDL2-2.0.so.0

# --- with the system's copies of the bundled libraries out of sight ---------------------
# In a mount namespace of its own (root only; skipped where there is none), every system
# copy of a library the bundle carries is covered by an empty file.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  cat >"$work/hidden.sh" <<'EOF'
set -eu
for f in "$1"/lib/*; do
  for d in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu; do
    real=$(readlink -f "$d/$(basename "$f")" 2>/dev/null || true)
    if [ -f "$real" ] && [ -s "$real" ]; then mount --bind /dev/null "$real"; fi
  done
done
shift
exec "$@"
EOF
  out=$(game unshare -m bash "$work/hidden.sh" "$b" "$b/twirlaxy" --headless) ||
    fail "the bundle's demo failed with the system's copies hidden:"$'\n'"$out"
  has "$out" "commands passed"
else
  echo "bundle: no mount namespace here; the run with the system's copies hidden is skipped"
fi

sed -n 's/^bundle: //p' "$work/bundle.log" | tail -1
rm -rf "$work"
