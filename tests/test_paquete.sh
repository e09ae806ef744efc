#!/usr/bin/env bash
# tests/test_paquete.sh SOURCE: builds the Debian package from the source folder as a packager
# would (Release, stripped, with their own maintainer and web settings) and checks its files,
# its control fields and its documents; lintian must report no error and no warning, and no
# missing hardening. A second build, in another folder, later and under another umask, must give
# the same package byte for byte.
set -euo pipefail
fuente="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fallo() { echo "FAIL: $*" >&2; exit 1; }

contacto="empaquetado@pruebas.invalid"
web="https://web.pruebas.invalid"
empaquetar() {  # empaquetar NAME: builds into $tmp/NAME, the package into $tmp/NAME-deb
  cmake -S "$fuente" -B "$tmp/$1" -DCMAKE_BUILD_TYPE=Release -DONDAVOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DONDAVOX_CONTACTO="$contacto" -DONDAVOX_WEB="$web" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  # At the lowest priority: the tests that run beside it wait on children with bounded times.
  nice -n 19 cmake --build "$tmp/$1" -j"$(nproc)" >/dev/null
  # cpack gives its own control members the umask's modes; scripts/package runs it under 022.
  (cd "$tmp/$1" && umask 022 && env -u SOURCE_DATE_EPOCH cpack -G DEB -B "$tmp/$1-deb" >/dev/null)
}
empaquetar b
deb="$(ls "$tmp"/b-deb/ondavox_*.deb)"

# lintian can only see FORTIFY where a call's buffer size is known when compiling, which this code
# may not have: the flags are checked on every compile command instead.
sinfortificar="$(grep '"command"' "$tmp/b/compile_commands.json" | grep -v -- '-D_FORTIFY_SOURCE=2' || true)"
[ -z "$sinfortificar" ] || fallo "compiled without FORTIFY: $(head -n1 <<<"$sinfortificar" | grep -o '[^ ]*\.cpp')"

contenido="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/ondavox ./usr/share/applications/ondavox.desktop \
  ./usr/share/icons/hicolor/scalable/apps/ondavox.svg ./usr/share/icons/hicolor/48x48/apps/ondavox.png \
  ./usr/share/icons/hicolor/64x64/apps/ondavox.png ./usr/share/icons/hicolor/128x128/apps/ondavox.png \
  ./usr/share/icons/hicolor/256x256/apps/ondavox.png ./usr/share/man/man1/ondavox.1.gz \
  ./usr/share/doc/ondavox/copyright ./usr/share/doc/ondavox/changelog.Debian.gz \
  ./usr/share/metainfo/invalid.ondavox.ondavox.metainfo.xml ./usr/share/lintian/overrides/ondavox; do
  grep -q " $f\$" <<<"$contenido" || fallo "the package lacks $f"
done

version="$(sed -n 's/^project(ondavox VERSION \([0-9.]*\).*/\1/p' "$fuente/CMakeLists.txt")"
[ "$(dpkg-deb -f "$deb" Package)" = ondavox ] || fallo "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fallo "Version is $(dpkg-deb -f "$deb" Version), not $version-1"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Equipo ondavox <$contacto>" ] ||
  fallo "Maintainer is $(dpkg-deb -f "$deb" Maintainer)"
[ "$(dpkg-deb -f "$deb" Homepage)" = "$web" ] || fallo "Homepage is $(dpkg-deb -f "$deb" Homepage)"

# Names only, one a line: "libc6 (>= 2.34)" counts as libc6, "libc6-dev" does not.
nombres="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')"
# libc6 and libstdc++6 come only from dpkg-shlibdeps; the rest are run or loaded, not linked.
for d in libc6 libstdc++6 libqt6widgets6 libcurl4 libtag1v5 libsodium23 \
  libqt6sql6 libarchive13 gpgv xdg-utils ffmpeg yt-dlp fonts-liberation2 fonts-noto-color-emoji qt6-qpa-plugins libqt6sql6-sqlite \
  qt6-translations-l10n; do
  grep -qx -- "$d" <<<"$nombres" || fallo "Depends lacks $d: $(dpkg-deb -f "$deb" Depends)"
done

dpkg-deb -x "$deb" "$tmp/x"
escritorio="$tmp/x/usr/share/applications/ondavox.desktop"
grep -q '^Categories=AudioVideo;' "$escritorio" || fallo "desktop entry without its categories"
grep -q '^Keywords=.*YouTube;' "$escritorio" || fallo "desktop entry without keywords"
desktop-file-validate "$escritorio" >"$tmp/escritorio" 2>&1 ||
  { cat "$tmp/escritorio"; fallo "the desktop entry does not validate"; }

metainfo="$tmp/x/usr/share/metainfo/invalid.ondavox.ondavox.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream" 2>&1 ||
  { cat "$tmp/appstream"; fallo "the AppStream metainfo does not validate"; }
# The screenshot is served from the project's web as the repository holds it.
imagen="$(sed -n "s|.*<image>$web/\(.*\)</image>.*|\1|p" "$metainfo")"
[ -n "$imagen" ] || fallo "screenshot not at the project's web: $(grep '<image>' "$metainfo")"
[ -f "$fuente/$imagen" ] || fallo "the screenshot $imagen is not in the repository"
# The release date is the changelog's, never the day of the build.
fecha="$(date -u -d "$(zcat "$tmp/x/usr/share/doc/ondavox/changelog.Debian.gz" | sed -n '0,/^ -- /s/^ -- .*  //p')" +%F)"
grep -q "<release version=\"$version\" date=\"$fecha\"/>" "$metainfo" ||
  fallo "metainfo lacks the release $version of $fecha: $(grep '<release ' "$metainfo")"

# The manual page renders without a groff complaint and tells this build's settings.
manual="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/x/usr/share/man/man1/ondavox.1.gz" 2>"$tmp/groff")"
[ ! -s "$tmp/groff" ] || { cat "$tmp/groff"; fallo "groff warnings in the manual page"; }
ajustes="$(sed -n 's/^\(ONDAVOX_[A-Z_]*\):.*/\1/p' "$tmp/b/CMakeCache.txt")"
for t in config.json catalogo.sqlite temp_download_ ondavox_setup_update.deb $ajustes; do
  grep -qF -- "$t" <<<"$manual" || fallo "the manual page does not mention $t"
done
fuente_manual="$(zcat "$tmp/x/usr/share/man/man1/ondavox.1.gz")"
head -n1 <<<"$fuente_manual" | grep -qF ".TH ONDAVOX 1 \"$fecha\"" || fallo "the manual page is not dated $fecha"
grep -qxF -- "This build: $contacto" <<<"$fuente_manual" || fallo "the manual page does not give this build's contact"
grep -qxF -- "This build: $web" <<<"$fuente_manual" || fallo "the manual page does not give this build's web address"

zcat "$tmp/x/usr/share/doc/ondavox/changelog.Debian.gz" | head -n1 | grep -q "^ondavox ($version-1) " ||
  fallo "changelog.Debian.gz does not start with $version-1"

# Every tag at info level is shown, so that missing hardening and unused overrides show too
# (FORTIFY is checked above).
estado=0
lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 || estado=$?
cat "$tmp/lintian"
[ "$estado" -eq 0 ] || fallo "lintian failed with status $estado"
if grep -v 'hardening-no-fortify-functions' "$tmp/lintian" |
  grep -E '^(E|W): |hardening-no-|unused-override|mismatched-override' >/dev/null; then
  fallo "lintian reports the tags above"
fi
# Built again elsewhere and later, with a umask that would show in any file made without fixed modes.
sleep 1
(umask 077 && empaquetar b2)
cmp "$deb" "$tmp/b2-deb/$(basename "$deb")" ||
  { diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$tmp/b2-deb/$(basename "$deb")") >&2 || true
    fallo "two builds of the same source give different packages"; }
echo "package ok: $(basename "$deb"), the same from two builds"
