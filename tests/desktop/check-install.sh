#!/bin/sh
# Installs the build into a scratch root and checks what a desktop reads from it: the desktop entry and
# the metainfo validate, and the names that tie program, entry, icon and metainfo together agree.
# Usage: check-install.sh BUILD_DIR SCRATCH_DIR
set -eu
build=$1
root=$2
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

share=$root/usr/share
desktop=$share/applications/quillfen.desktop
metainfo=$share/metainfo/quillfen.metainfo.xml
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in "$root/usr/bin/quillfen" "$desktop" "$share/icons/hicolor/scalable/apps/quillfen.svg" "$metainfo"; do
  [ -f "$f" ] || fail "not installed: ${f#"$root"}"
done
[ -x "$root/usr/bin/quillfen" ] || fail "the program is not executable"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

key() { sed -n "s/^$1=//p" "$desktop"; }
# The program takes no command line: no field codes, nothing after the name.
[ "$(key Exec)" = quillfen ] || fail "Exec is '$(key Exec)'"
[ -x "$root/usr/bin/$(key Exec)" ] || fail "Exec names no installed program"
[ -f "$share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "Icon '$(key Icon)' is not installed"
[ "$(key Categories)" = "AudioVideo;Audio;Player;" ] || fail "Categories is '$(key Categories)'"
# It opens no file it is given, so it claims no file types for "Open with".
[ -z "$(key MimeType)" ] || fail "MimeType is '$(key MimeType)'"
[ -f "$share/man/man1/quillfen.1.gz" ] || fail "no manual page"
grep -q '<launchable type="desktop-id">quillfen.desktop</launchable>' "$metainfo" || fail "the metainfo launches no quillfen.desktop"
grep -q '<binary>quillfen</binary>' "$metainfo" || fail "the metainfo provides no quillfen binary"
# The icon must be a drawing a desktop can scale, not a bitmap in disguise.
grep -q '<svg' "$share/icons/hicolor/scalable/apps/quillfen.svg" || fail "the icon is no SVG"
echo "install tree OK"
