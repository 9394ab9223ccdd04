#!/usr/bin/env bash
# Installs the build into a staging folder and makes the Debian package from it; checks that the
# menu entry, the icon, the AppStream data, the manual pages and the binaries are there, that the
# simulator and demo tool stay out of the PATH, that the package names LibreOffice Calc and the
# fonts of the printed page among its dependencies, and that lintian, desktop-file-validate and
# appstreamcli find no error (scripts/check-package).
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/stage" >/dev/null
for f in bin/NELD bin/neld-cli lib/neld/hmrc-sim lib/neld/neld-demo-workbook lib/neld/modules/libneld_weblogin.so \
         share/applications/NELD.desktop \
         share/icons/hicolor/scalable/apps/NELD.svg share/metainfo/org.neld.NELD.metainfo.xml \
         share/NELD/templates/MTD-VAT.ods share/NELD/templates/MTD-VAT.xlsx share/man/man1/NELD.1.gz \
         share/man/man1/neld-cli.1.gz share/doc/neld/copyright share/doc/neld/changelog.gz; do
  [ -e "$work/stage/$f" ] || fail "$f not installed"
done
[ -e "$work/stage/bin/hmrc-sim" ] && fail "the simulator is installed on the PATH"
[ -e "$work/stage/bin/neld-demo-workbook" ] && fail "the demo workbook tool is installed on the PATH"
grep -q '^MimeType=' "$work/stage/share/applications/NELD.desktop" && fail "the menu entry claims file types"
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
grep -q './usr/lib/neld/hmrc-sim$' <<<"$contents" || fail "package has no simulator in /usr/lib/neld"
# The package ships no shared library for others: no maintainer script runs ldconfig.
dpkg-deb -e "$deb" "$work/control"
if grep -qs ldconfig "$work/control/postinst" "$work/control/postrm" "$work/control/triggers"; then
  fail "the package calls ldconfig for a private module"
fi
# The distribution's own checks, as scripts/package runs them.
"$(dirname "$0")/../../scripts/check-package" "$deb" || fail "the package checks found errors"
echo "package ok: $(basename "$deb")"
