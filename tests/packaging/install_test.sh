#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the binaries, the assets, the desktop entry, the
# metainfo and the icons are there and valid; the installed game plays the whole headless
# demo from its own prefix (the demo it plays is the installed file), still does so once
# the prefix is moved, and reads another folder given with --asset-dir.
#   install_test.sh CMAKE BUILD_DIR WORK_DIR
set -euo pipefail
cmake=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
has() { grep -qF -- "$2" <<<"$1" || fail "expected '$2' in:"$'\n'"$1"; }
# No display: the game plays headless, whatever the machine has.
game() { env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$@"; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# --- the files, and the desktop's view of them -------------------------------------
desktop=$(echo "$prefix"/share/applications/*.desktop)
[ -f "$desktop" ] || fail "no desktop file in $prefix/share/applications"
id=$(basename "$desktop" .desktop)
[[ $id =~ ^[a-z][a-z0-9_]*(\.[a-zA-Z][a-zA-Z0-9_]*){2,}$ ]] || fail "'$id' is not a reverse-DNS app id"
for f in bin/twirlaxy bin/twirlaxy-db share/twirlaxy3d/demo/demo.tws share/twirlaxy3d/scenes/HomeScene.json \
         share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg share/doc/twirlaxy3d/README.md; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
grep -qx "Icon=$id" "$desktop" || fail "the desktop file's icon is not $id"
grep -qx "Exec=twirlaxy" "$desktop" || fail "the desktop file does not start twirlaxy"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
for n in 16 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${n}x$n/apps/$id.png
  [ -f "$png" ] || fail "no $n px icon"
  # The PNG signature, then IHDR: width, height, 8 bits, colour type 6 (RGBA).
  header=$(od -An -tx1 -N26 "$png" | tr -d ' \n')
  printf -v want '89504e470d0a1a0a0000000d49484452%08x%08x0806' "$n" "$n"
  [ "$header" = "$want" ] || fail "$png is not a $n x $n RGBA PNG ($header)"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net "$metainfo" >"$work/metainfo.log" || { cat "$work/metainfo.log"; fail "appstreamcli rejects $metainfo"; }
appstreamcli validate-tree --no-net "$prefix" >"$work/tree.log" || { cat "$work/tree.log"; fail "appstreamcli rejects the installed tree"; }

# --- the installed game ----------------------------------------------------------
version=$(game "$prefix/bin/twirlaxy" --version)
has "$version" "assets: $prefix/share/twirlaxy3d (installed with the binary)"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo")
[ "$(head -1 <<<"$version")" = "Twirlaxy 3D $release" ] || fail "--version says '$(head -1 <<<"$version")', the metainfo $release"
# The demo is read from the prefix: this line is in the installed copy only.
echo "echo played from the install" >>"$prefix/share/twirlaxy3d/demo/demo.tws"
out=$(game "$prefix/bin/twirlaxy" --headless) || fail "the installed game's demo failed:"$'\n'"$out"
has "$out" "Headless demo: $prefix/share/twirlaxy3d/demo/demo.tws"
has "$out" "played from the install"
has "$out" "commands passed"
game "$prefix/bin/twirlaxy-db" --help >/dev/null || fail "the installed twirlaxy-db does not start"

# --- moved, and with another content folder ----------------------------------------
moved=$work/moved-elsewhere
mv "$prefix" "$moved"
out=$(game "$moved/bin/twirlaxy" --headless) || fail "the moved install's demo failed:"$'\n'"$out"
has "$out" "Headless demo: $moved/share/twirlaxy3d/demo/demo.tws"
has "$out" "played from the install"
other=$work/other-assets
cp -r "$moved/share/twirlaxy3d" "$other"
echo "echo played from the other folder" >>"$other/demo/demo.tws"
out=$(game "$moved/bin/twirlaxy" --headless --asset-dir "$other") || fail "--asset-dir $other failed:"$'\n'"$out"
has "$out" "Headless demo: $other/demo/demo.tws"
has "$out" "played from the other folder"
set +e
out=$(game "$moved/bin/twirlaxy" --headless --asset-dir "$work/none" 2>&1)
code=$?
set -e
[ $code -eq 2 ] || fail "a missing --asset-dir exits with $code, not 2"
has "$out" "$work/none given with --asset-dir is not a folder"

rm -rf "$work"
echo "install: $id installed, validated and played from its prefix, moved and with --asset-dir"
