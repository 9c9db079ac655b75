#!/bin/sh
# Builds the Debian package with CPack and checks its contents, its library dependencies and that lintian
# finds neither an error nor a warning in it.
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
         ./usr/share/icons/hicolor/scalable/apps/quillfen.svg ./usr/share/metainfo/quillfen.metainfo.xml \
         ./usr/share/man/man1/quillfen.1.gz ./usr/share/doc/quillfen/changelog.Debian.gz \
         ./usr/share/doc/quillfen/copyright ./usr/share/lintian/overrides/quillfen; do
  grep -q " $f\$" "$out/contents.txt" || fail "$f is not in the package"
done
# Nothing else: no tests, benchmarks or headers.
[ "$(grep -vc '/$' "$out/contents.txt")" -eq 8 ] || fail "the package holds more than the program, its desktop files and its documents"

[ "$(dpkg-deb -f "$deb" Package)" = quillfen ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps found the libraries the program links.
for lib in libqt6widgets6 libqt6dbus6 libmpg123-0 libsndfile1 libpulse0 libc6; do
  echo "$depends" | grep -q "\\b$lib (>=" || fail "Depends lacks $lib"
done
# The maintainer is a name and an address.
dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "Maintainer '$(dpkg-deb -f "$deb" Maintainer)'"

# Errors and warnings fail; information and pedantic notes do not. The one override is for the first
# changelog entry closing no bug: the package is not uploaded to Debian.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.txt" 2>&1 || status=$?
cat "$out/lintian.txt"
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
echo "package OK"
