#!/usr/bin/env bash
# tests/test_paquete.sh SOURCE: builds the Debian package as a packager would (Release, stripped,
# with their own maintainer, web and id settings) from two copies of the source folder's files,
# made at different times in different folders, and requires the two packages to be the same byte
# for byte; checks the package's files, control fields and documents; lintian must report no error
# and no warning, and no missing hardening. Then the next release: a higher version with its own
# changelog entry gives a package of that version, which says it and passes lintian too.
set -euo pipefail
fuente="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fallo() { echo "FAIL: $*" >&2; exit 1; }

contacto="empaquetado@pruebas.invalid"
web="https://web.pruebas.invalid"
id="net.example.pruebas"

# copiar FOLDER: the source's files as a fresh clone has them (what git tracks, and new files it
# does not ignore, as they are now), with the times of the moment they are copied.
copiar() {
  mkdir -p "$1"
  git -C "$fuente" ls-files -z --cached --others --exclude-standard |
    (cd "$fuente" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xmf - -C "$1"
}
empaquetar() {  # empaquetar SOURCE BUILD [-D...]: builds SOURCE into BUILD, the package into BUILD-deb
  local src="$1" dst="$2"
  shift 2
  cmake -S "$src" -B "$dst" -DCMAKE_BUILD_TYPE=Release -DONDAVOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DONDAVOX_CONTACTO="$contacto" -DONDAVOX_WEB="$web" -DONDAVOX_ID="$id" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    "$@" >/dev/null
  # At the lowest priority: the tests that run beside it wait on children with bounded times.
  nice -n 19 cmake --build "$dst" -j"$(nproc)" >/dev/null
  # cpack gives its own control members the umask's modes; scripts/package runs it under 022.
  (cd "$dst" && umask 022 && cpack -G DEB -B "$dst-deb" >/dev/null)
}
# lint DEB: lintian shows every tag at info level, so that missing hardening and unused overrides
# show too (FORTIFY is checked on the compile commands instead).
lint() {
  local estado=0
  lintian --display-info --fail-on error,warning "$1" >"$tmp/lintian" 2>&1 || estado=$?
  cat "$tmp/lintian"
  [ "$estado" -eq 0 ] || fallo "lintian failed with status $estado on $(basename "$1")"
  if grep -v 'hardening-no-fortify-functions' "$tmp/lintian" |
    grep -E '^(E|W): |hardening-no-|unused-override|mismatched-override' >/dev/null; then
    fallo "lintian reports the tags above on $(basename "$1")"
  fi
}

copiar "$tmp/uno/ondavox"
empaquetar "$tmp/uno/ondavox" "$tmp/uno/b"
deb="$(ls "$tmp"/uno/b-deb/ondavox_*.deb)"

# lintian can only see FORTIFY where a call's buffer size is known when compiling, which this code
# may not have: the flags are checked on every compile command instead.
sinfortificar="$(grep '"command"' "$tmp/uno/b/compile_commands.json" | grep -v -- '-D_FORTIFY_SOURCE=2' || true)"
[ -z "$sinfortificar" ] || fallo "compiled without FORTIFY: $(head -n1 <<<"$sinfortificar" | grep -o '[^ ]*\.cpp')"

contenido="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/ondavox ./usr/share/applications/$id.desktop ./usr/share/icons/hicolor/scalable/apps/ondavox.svg \
  ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/ondavox.png \
  ./usr/share/man/man1/ondavox.1.gz ./usr/share/doc/ondavox/copyright ./usr/share/doc/ondavox/changelog.Debian.gz \
  ./usr/share/metainfo/$id.metainfo.xml ./usr/share/lintian/overrides/ondavox; do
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
escritorio="$tmp/x/usr/share/applications/$id.desktop"
grep -q '^Categories=AudioVideo;' "$escritorio" || fallo "desktop entry without its categories"
grep -q '^Keywords=.*YouTube;' "$escritorio" || fallo "desktop entry without keywords"
grep -qx 'Exec=ondavox %U' "$escritorio" || fallo "the desktop entry does not hand its links and folders on"
desktop-file-validate "$escritorio" >"$tmp/escritorio" 2>&1 ||
  { cat "$tmp/escritorio"; fallo "the desktop entry does not validate"; }

# Debian 12's AppStream (0.16) knows no <developer> (AppStream 1.0's, beside the <developer_name> it
# reads): that remark alone may show; no error, warning or other remark.
metainfo="$tmp/x/usr/share/metainfo/$id.metainfo.xml"
appstreamcli validate --pedantic --no-net "$metainfo" >"$tmp/appstream" 2>&1 ||
  { cat "$tmp/appstream"; fallo "the AppStream metainfo does not validate"; }
if grep -E '^[EWIP]: ' "$tmp/appstream" | grep -vE "^I: $id:[0-9]+: unknown-tag developer\$" >/dev/null; then
  cat "$tmp/appstream"
  fallo "appstreamcli remarks on the metainfo"
fi
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fallo "the metainfo launches no $id.desktop"
grep -qF "<developer id=\"net.example\">" "$metainfo" || fallo "the metainfo's developer has no id"
for u in "homepage\">$web<" "bugtracker\">$web/errores<" "vcs-browser\">$web/ondavox.git<" "help\">$web/ayuda<"; do
  grep -qF "<url type=\"$u" "$metainfo" || fallo "the metainfo lacks <url type=\"$u"
done
# Branded with the theme's blues.
for azul in azul_claro azul; do
  color="$(sed -n "s/^inline const QString $azul = QStringLiteral(\"\(#[0-9A-Fa-f]*\)\");.*/\1/p" "$fuente/ui/tema.h")"
  [ -n "$color" ] && grep -qF ">$color</color>" "$metainfo" || fallo "the metainfo is not branded with $azul ($color)"
done
grep -qF '<summary xml:lang="es">' "$metainfo" && grep -qF '<p xml:lang="es">' "$metainfo" ||
  fallo "the metainfo has no Spanish summary and description"
# The screenshots are served from the project's web as the repository holds them.
imagenes="$(sed -n "s|.*<image>$web/\(.*\)</image>.*|\1|p" "$metainfo")"
[ -n "$imagenes" ] || fallo "screenshots not at the project's web: $(grep '<image>' "$metainfo")"
while read -r imagen; do
  [ -f "$fuente/$imagen" ] || fallo "the screenshot $imagen is not in the repository"
done <<<"$imagenes"
# The release date is the changelog's, never the day of the build.
fecha="$(date -u -d "$(zcat "$tmp/x/usr/share/doc/ondavox/changelog.Debian.gz" | sed -n '0,/^ -- /s/^ -- .*  //p')" +%F)"
grep -q "<release version=\"$version\" date=\"$fecha\">" "$metainfo" ||
  fallo "metainfo lacks the release $version of $fecha: $(grep '<release ' "$metainfo")"

# The manual page renders without a groff complaint and tells this build's settings.
manual="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/x/usr/share/man/man1/ondavox.1.gz" 2>"$tmp/groff")"
[ ! -s "$tmp/groff" ] || { cat "$tmp/groff"; fallo "groff warnings in the manual page"; }
ajustes="$(sed -n 's/^\(ONDAVOX_[A-Z_]*\):.*/\1/p' "$tmp/uno/b/CMakeCache.txt")"
for t in config.json catalogo.sqlite temp_download_ ondavox_setup_update.deb $ajustes; do
  grep -qF -- "$t" <<<"$manual" || fallo "the manual page does not mention $t"
done
fuente_manual="$(zcat "$tmp/x/usr/share/man/man1/ondavox.1.gz")"
head -n1 <<<"$fuente_manual" | grep -qF ".TH ONDAVOX 1 \"$fecha\" \"ondavox $version\"" ||
  fallo "the manual page is not of $version, dated $fecha"
grep -qxF -- "This build: $contacto" <<<"$fuente_manual" || fallo "the manual page does not give this build's contact"
grep -qxF -- "This build: $web" <<<"$fuente_manual" || fallo "the manual page does not give this build's web address"

zcat "$tmp/x/usr/share/doc/ondavox/changelog.Debian.gz" | head -n1 | grep -q "^ondavox ($version-1) " ||
  fallo "changelog.Debian.gz does not start with $version-1"
lint "$deb"

# Another copy, a second later, deeper in another folder, built under a umask that would show in
# any file made without fixed modes: nothing of when or where a checkout was made reaches the package.
sleep 1
copiar "$tmp/otra/carpeta/mas/honda/ondavox"
(umask 077 && empaquetar "$tmp/otra/carpeta/mas/honda/ondavox" "$tmp/otra/b")
cmp "$deb" "$tmp/otra/b-deb/$(basename "$deb")" ||
  { diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$tmp/otra/b-deb/$(basename "$deb")") >&2 || true
    fallo "two copies of the same source give different packages"; }

# The next release, as the README's steps make it: the version in CMakeLists.txt, then its entry
# at the top of the changelog. Without the entry, or with a version that is not newer as a decimal
# number or that a trailing zero would misread, configuring refuses. It is made in the second copy
# and built in that copy's tree, as scripts/package builds again in build/deb after the bump: what
# the new version changes is rebuilt, the rest is the same.
siguiente="$(( ${version%%.*} + 1 )).1"
nueva="$tmp/otra/carpeta/mas/honda/ondavox"
configurar() { cmake -S "$nueva" -B "$tmp/nueva/prueba" -DONDAVOX_TESTS=OFF >"$tmp/configurar" 2>&1; }
sed -i "s/^project(ondavox VERSION $version /project(ondavox VERSION $siguiente /" "$nueva/CMakeLists.txt"
! configurar || fallo "configured $siguiente with no changelog entry for it"
# CMake folds its messages' lines.
tr -s '\n ' '  ' <"$tmp/configurar" | grep -qF "add an entry for $siguiente-1 at its top" ||
  { cat "$tmp/configurar"; fallo "no word on the missing entry"; }
entrada() {  # entrada VERSION: the changelog with an entry for VERSION-1 on top, dated a day later
  { printf 'ondavox (%s-1) unstable; urgency=medium\n\n  * Next release: what it brings,\n    on two lines & more.\n\n' "$1"
    printf ' -- @ONDAVOX_MANTENEDOR@  %s\n\n' "$(date -u -R -d "$fecha + 1 day")"
    cat "$fuente/packaging/changelog.in"; } >"$nueva/packaging/changelog.in"
}
for mala in "$(( ${version%%.*} + 1 )).10" "0.9"; do
  sed -i "s/^project(ondavox VERSION [0-9.]* /project(ondavox VERSION $mala /" "$nueva/CMakeLists.txt"
  entrada "$mala"
  ! configurar || fallo "configured the version $mala after $version"
done
rm -rf "$tmp/nueva/prueba"
sed -i "s/^project(ondavox VERSION [0-9.]* /project(ondavox VERSION $siguiente /" "$nueva/CMakeLists.txt"
entrada "$siguiente"
rm -rf "$tmp/otra/b-deb"
empaquetar "$nueva" "$tmp/otra/b"
deb2="$(ls "$tmp"/otra/b-deb/ondavox_*.deb)"
[ "$(basename "$deb2")" = "ondavox_${siguiente}-1_amd64.deb" ] || fallo "the next release is packaged as $(basename "$deb2")"
[ "$(dpkg-deb -f "$deb2" Version)" = "$siguiente-1" ] || fallo "Version is $(dpkg-deb -f "$deb2" Version)"
dicho="$(QT_QPA_PLATFORM=offscreen "$tmp/otra/b/ondavox" --version)"
dicho="${dicho%%$'\n'*}"
[ "$dicho" = "ondavox $siguiente" ] || fallo "the next release says \"$dicho\""
dpkg-deb -x "$deb2" "$tmp/x2"
[[ "$(dpkg-deb -c "$deb2")" != *lintian/overrides* ]] || fallo "the first upload's override is in a second release"
metainfo2="$tmp/x2/usr/share/metainfo/$id.metainfo.xml"
[ "$(grep -c '<release ' "$metainfo2")" -eq "$(grep -c '^ondavox (' "$nueva/packaging/changelog.in")" ] ||
  fallo "the metainfo has not one release per changelog entry: $(grep '<release ' "$metainfo2")"
release="$(grep -A4 "<release version=\"$siguiente\" date=\"$(date -u -d "$fecha + 1 day" +%F)\">" "$metainfo2" || true)"
grep -qF '<li>Next release: what it brings, on two lines &amp; more.</li>' <<<"$release" ||
  fallo "the next release's entry is not in the metainfo: $(grep -A4 '<release ' "$metainfo2")"
appstreamcli validate --pedantic --no-net "$metainfo2" >"$tmp/appstream" 2>&1 ||
  { cat "$tmp/appstream"; fallo "the next release's metainfo does not validate"; }
lint "$deb2"
echo "package ok: $(basename "$deb"), the same from two copies; the next release $(basename "$deb2") too"
