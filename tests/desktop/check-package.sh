#!/bin/sh
# Builds the Debian package with CPack and checks its contents and its library dependencies.
# Usage: check-package.sh BUILD_DIR SCRATCH_DIR
set -eu
build=$1
out=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack"; }
set -- "$out"/quillfen_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single quillfen_*.deb"
deb=$1

dpkg-deb -c "$deb" | tee "$out/contents.txt"
for f in ./usr/bin/quillfen ./usr/share/applications/quillfen.desktop \
         ./usr/share/icons/hicolor/scalable/apps/quillfen.svg ./usr/share/metainfo/quillfen.metainfo.xml; do
  grep -q " $f\$" "$out/contents.txt" || fail "$f is not in the package"
done
# Nothing else: no tests, benchmarks or headers.
[ "$(grep -vc '/$' "$out/contents.txt")" -eq 4 ] || fail "the package holds more than the program and its desktop files"

[ "$(dpkg-deb -f "$deb" Package)" = quillfen ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps found the libraries the program links.
for lib in libqt6widgets6 libqt6dbus6 libmpg123-0 libsndfile1 libpulse0 libc6; do
  echo "$depends" | grep -q "\\b$lib (>=" || fail "Depends lacks $lib"
done
echo "package OK"
