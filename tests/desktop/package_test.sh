#!/usr/bin/env bash
# Installs the build into a staging folder and makes the Debian package from it; checks that the
# menu entry, the icon, the AppStream data and the binaries are there and that the package names
# LibreOffice Calc and the fonts of the printed page among its dependencies.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/stage" >/dev/null
for f in bin/NELD bin/neld-cli bin/hmrc-sim share/applications/NELD.desktop share/icons/hicolor/scalable/apps/NELD.svg \
         share/metainfo/NELD.metainfo.xml share/NELD/templates/MTD-VAT.ods share/NELD/templates/MTD-VAT.xlsx; do
  [ -e "$work/stage/$f" ] || fail "$f not installed"
done
grep -q '^Exec=NELD' "$work/stage/share/applications/NELD.desktop" || fail "menu entry does not start NELD"
grep -q '^Comment=.' "$work/stage/share/applications/NELD.desktop" || fail "menu entry has no comment"
# the installed program still finds LibreOffice's UNO libraries
if ldd "$work/stage/bin/NELD" | grep -q 'not found'; then fail "installed NELD misses libraries"; fi

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/neld_*.deb)" || fail "no package made"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for p in libreoffice-calc libreoffice-core fonts-liberation2 libqt6keychain1; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "package does not depend on $p"
done
grep -q 'nogui' <<<"$depends" && fail "package depends on a window-less LibreOffice"
contents="$(dpkg-deb -c "$deb")"
grep -q './usr/share/applications/NELD.desktop' <<<"$contents" || fail "package has no menu entry"
grep -q './usr/bin/NELD$' <<<"$contents" || fail "package has no program"
echo "package ok: $(basename "$deb")"
