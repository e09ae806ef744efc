#!/usr/bin/env bash
# Builds the Debian package from this build tree and checks its files and control fields.
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cmake -S "$build/.." -B "$tmp/b" -DONDAVOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$tmp/b" -j"$(nproc)" >/dev/null
(cd "$tmp/b" && cpack -G DEB -B "$tmp/out" >/dev/null)
deb="$(ls "$tmp"/out/ondavox_*.deb)"
contenido="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/ondavox ./usr/share/applications/ondavox.desktop ./usr/share/icons/hicolor/scalable/apps/ondavox.svg; do
  grep -q " $f\$" <<<"$contenido" || { echo "missing $f"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = ondavox ] || { echo "bad Package"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = 2.1 ] || { echo "bad Version"; exit 1; }
deps="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 libqt6sql6-sqlite libcurl4 libtag1v5 libsodium23 ffmpeg yt-dlp fonts-liberation2 fonts-noto-color-emoji; do
  grep -q "$d" <<<"$deps" || { echo "Depends lacks $d: $deps"; exit 1; }
done
dpkg-deb -x "$deb" "$tmp/x"
grep -q '^Categories=AudioVideo;' "$tmp/x/usr/share/applications/ondavox.desktop"
echo "package ok: $(basename "$deb")"
