#!/usr/bin/env bash
# The installation as a musician meets it, from an already built tree (nothing is rebuilt):
#   InstallTest.sh <source folder> <build folder> <render host>
# 1. scripts/install --prefix into a temporary folder puts the bundle and the factory data in place; the render host
#    plays the installed bundle audibly; --uninstall removes exactly that and keeps a file of someone else's.
# 2. The per-user install (no prefix) goes to ~/.vst3 and the user's data folder, and its uninstall removes it again.
set -euo pipefail
src="$1"
build="$2"
render="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/xdg"
mkdir -p "$HOME"
prefix="$tmp/prefix"
mkdir -p "$prefix/lib/vst3"
echo "not ours" > "$prefix/lib/vst3/Other.vst3.txt"

"$src/scripts/install" --build "$build" --no-build --prefix "$prefix"
bundle="$prefix/lib/vst3/Tessaro.vst3"
for f in "$bundle/Contents/x86_64-linux/Tessaro.so" "$bundle/Contents/x86_64-linux/libtessaroProcessor.so" \
         "$bundle/Contents/Resources/Tessaro.xml" "$prefix/share/Quorvel/Tessaro/Tessaro.xml" \
         "$prefix/share/Quorvel/Tessaro/install-manifest.txt"; do
  [ -f "$f" ] || fail "not installed: $f"
done
cmp -s "$build/Tessaro.vst3/Contents/x86_64-linux/Tessaro.so" "$bundle/Contents/x86_64-linux/Tessaro.so" ||
  fail "the installed plug-in differs from the built one"

out="$(TESSARO_DATA_ROOT="$prefix/share" "$render" --plugin "$bundle" --out "$tmp/out.wav")"
echo "$out"
peak="$(echo "$out" | sed -n 's/.*peak=\([0-9.eE+-]*\).*/\1/p')"
[ -n "$peak" ] || fail "no peak in the render host's summary"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01 && p < 100) }' || fail "the installed bundle played no audible sound (peak $peak)"

# A second install over the first replaces it and still lists every file once.
"$src/scripts/install" --build "$build" --no-build --prefix "$prefix"
dups="$(sort "$prefix/share/Quorvel/Tessaro/install-manifest.txt" | uniq -d)"
[ -z "$dups" ] || fail "manifest lists entries twice: $dups"

installed="$(sed -n 's/^f //p' "$prefix/share/Quorvel/Tessaro/install-manifest.txt")"
"$src/scripts/install" --uninstall --prefix "$prefix"
for f in $installed; do
  [ ! -e "$f" ] || fail "still there after the uninstall: $f"
done
# What stays: the file of someone else, and folders the plug-in made itself while it played (its empty "preset"
# folder inside the bundle), which the uninstall leaves alone as it leaves anything it did not install.
left="$(cd "$prefix" && find . -mindepth 1 ! -path './lib/vst3/Tessaro.vst3*' | sort | tr '\n' ' ')"
[ "$left" = "./lib ./lib/vst3 ./lib/vst3/Other.vst3.txt " ] || fail "after the uninstall the prefix holds: $left"
strays="$(cd "$prefix" && find ./lib/vst3/Tessaro.vst3 -type f 2> /dev/null | tr '\n' ' ')"
[ -z "$strays" ] || fail "files left in the bundle folder: $strays"
if "$src/scripts/install" --uninstall --prefix "$prefix" 2> /dev/null; then
  fail "a second uninstall claimed success"
fi

"$src/scripts/install" --build "$build" --no-build
[ -f "$HOME/.vst3/Tessaro.vst3/Contents/x86_64-linux/Tessaro.so" ] || fail "no bundle in ~/.vst3"
[ -f "$XDG_DATA_HOME/Quorvel/Tessaro/Tessaro.xml" ] || fail "no factory data in the user's data folder"
"$src/scripts/install" --uninstall
[ ! -e "$HOME/.vst3" ] || fail "~/.vst3 left behind"
# The data folder may hold what the plug-in itself wrote there (logs, preferences): only the installed files go.
for f in Tessaro.xml Tessaro_gui.xml install-manifest.txt; do
  [ ! -e "$XDG_DATA_HOME/Quorvel/Tessaro/$f" ] || fail "$f left in the user's data folder"
done
echo "install test passed"
