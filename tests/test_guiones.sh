#!/usr/bin/env bash
# tests/test_guiones.sh SOURCE: how scripts/setup installs and how the scripts treat a build folder
# of another user, with stand-ins for dpkg-query, apt-get and sudo (nothing is installed). The
# non-root cases run as nobody when the test runs as root.
set -euo pipefail
fuente="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fallo() { echo "FAIL: $*" >&2; exit 1; }
chmod 0755 "$tmp"
# Copies, so that nobody can read them wherever the source folder lies.
mkdir "$tmp/guiones" "$tmp/registro"
cp "$fuente/scripts/setup" "$fuente/scripts/carpeta-propia" "$tmp/guiones/"
chmod 0777 "$tmp/registro"

# Every package missing; apt-get notes its arguments and the front end it was given.
mkdir "$tmp/bin"
for p in bash grep id env true stat dirname; do ln -s "$(type -P "$p")" "$tmp/bin/$p"; done
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho "frontend=${DEBIAN_FRONTEND:-unset} apt-get $*" >>"%s"\n' "$tmp/registro/apt" >"$tmp/bin/apt-get"
# A sudo that, like the real one, clears the environment; "niega" refuses the user.
mkdir "$tmp/sudo" "$tmp/niega"
printf '#!/bin/sh\necho "sudo $*" >>"%s"\n[ "$1" = -p ] && shift 2\nexec /usr/bin/env -i PATH="$PATH" "$@"\n' \
  "$tmp/registro/sudo" >"$tmp/sudo/sudo"
printf '#!/bin/sh\necho "Sorry, user is not allowed" >&2\nexit 1\n' >"$tmp/niega/sudo"
chmod 0755 "$tmp"/bin/dpkg-query "$tmp"/bin/apt-get "$tmp"/sudo/sudo "$tmp"/niega/sudo

if [ "$(id -u)" -eq 0 ]; then
  como_usuario=("$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups)
else
  como_usuario=()
fi
setup() {  # setup PATH-PREFIX AS-USER(0/1) ARGS...: runs the copy of scripts/setup; its status in $estado
  local prefijo="$1" usuario="$2"
  shift 2
  rm -f "$tmp"/registro/*
  local quien=()
  [ "$usuario" -eq 0 ] || quien=("${como_usuario[@]}")
  estado=0
  env -i PATH="$prefijo$tmp/bin" "${quien[@]}" "$tmp/guiones/setup" "$@" >"$tmp/salida" 2>&1 || estado=$?
}
registro() { cat "$tmp/registro/$1" 2>/dev/null || true; }

# A user with sudo: asked once, then apt-get through it, still non-interactive despite the cleared
# environment, with the build's and program's packages only.
setup "$tmp/sudo:" 1
[ "$estado" -eq 0 ] || { cat "$tmp/salida"; fallo "setup through sudo failed"; }
[ "$(grep -c '^sudo -p ' <<<"$(registro sudo)")" -eq 1 ] || fallo "sudo was not asked exactly once: $(registro sudo)"
grep -qx 'frontend=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q' <<<"$(registro apt)" ||
  fallo "apt-get update not run non-interactively: $(registro apt)"
instalacion="$(grep ' install -y ' <<<"$(registro apt)" || true)"
[[ "$instalacion" == "frontend=noninteractive "*" --no-install-recommends "*" qt6-base-dev "* ]] ||
  fallo "apt-get install not run non-interactively with the build's packages: $(registro apt)"
[[ "$instalacion" != *" lintian"* && "$instalacion" != *" xvfb"* ]] ||
  fallo "running the program installs the tests' or the virtual screen's packages: $instalacion"

# What the options add.
setup "$tmp/sudo:" 1 --xvfb
[[ "$(registro apt)" == *" install -y "*" xvfb"* && "$(registro apt)" != *" lintian"* ]] ||
  fallo "--xvfb does not add just the virtual screen: $(registro apt)"
setup "$tmp/sudo:" 1 --tests
for p in lintian desktop-file-utils libcpp-httplib-dev qt6-base-dev; do
  [[ "$(registro apt)" == *" install -y "*" $p"* ]] || fallo "--tests does not install $p: $(registro apt)"
done
# --list names the packages, each once, and installs nothing.
setup "$tmp/sudo:" 1 --list --xvfb --tests
[ "$estado" -eq 0 ] && [ -z "$(registro sudo)$(registro apt)" ] || fallo "--list ran sudo or apt-get: $(registro apt)"
grep -qx qt6-base-dev "$tmp/salida" && grep -qx xvfb "$tmp/salida" && grep -qx lintian "$tmp/salida" &&
  [ -z "$(sort "$tmp/salida" | uniq -d)" ] || { cat "$tmp/salida"; fallo "--list does not name each package once"; }

# No sudo, or a sudo that refuses: nothing is run, and the command for root is printed.
for prefijo in "" "$tmp/niega:"; do
  setup "$prefijo" 1
  [ "$estado" -eq 1 ] || fallo "setup without a usable sudo ended with $estado"
  [ -z "$(registro apt)" ] || fallo "apt-get ran without root: $(registro apt)"
  grep -q '^  apt-get update && apt-get install -y --no-install-recommends build-essential .* ffmpeg ' "$tmp/salida" ||
    { cat "$tmp/salida"; fallo "no apt-get command printed for root"; }
done

# As root: apt-get directly, never sudo.
if [ "$(id -u)" -eq 0 ]; then
  setup "$tmp/sudo:" 0
  [ "$estado" -eq 0 ] || fallo "setup as root failed"
  [ -z "$(registro sudo)" ] || fallo "root went through sudo: $(registro sudo)"
  grep -q '^frontend=noninteractive apt-get .* install -y ' <<<"$(registro apt)" ||
    fallo "root's apt-get install not non-interactive: $(registro apt)"
else
  echo "as root: not tried (the test does not run as root)"
fi

# carpeta-propia: one's own folder, made or not yet, passes; another user's is refused with what to do.
propia() { estado=0; env -i PATH="$tmp/bin" "$@" >"$tmp/salida" 2>&1 || estado=$?; }
mkdir "$tmp/mio"
propia "$tmp/guiones/carpeta-propia" "$tmp/mio" "$tmp/mio/build/deb"
[ "$estado" -eq 0 ] || { cat "$tmp/salida"; fallo "one's own folder refused"; }
# Another user's folder: as root, one of nobody's; otherwise root's own /.
if [ "$(id -u)" -eq 0 ]; then
  # One that a run with sudo made, met by the user (nobody here): remove it.
  mkdir -p "$tmp/de_root/build"
  propia "${como_usuario[@]}" "$tmp/guiones/carpeta-propia" "$tmp/de_root/build"
  [ "$estado" -eq 1 ] || fallo "a build folder of root was accepted"
  grep -qF "$tmp/de_root/build belongs to root, not to you" "$tmp/salida" &&
    grep -qF "sudo rm -rf $tmp/de_root/build" "$tmp/salida" || { cat "$tmp/salida"; fallo "no message on how to remove it"; }
  # The user's own, met by root (a run with sudo): it is fine as it is; run as its owner.
  mkdir -p "$tmp/ajeno/build"
  chown -R 65534:65534 "$tmp/ajeno"
  ajeno="$tmp/ajeno"
  duenio="$(stat -c %U "$ajeno")"
  propia "$tmp/guiones/carpeta-propia" "$ajeno/build"
  [ "$estado" -eq 1 ] || fallo "root went on in a build folder of $duenio"
  grep -qF "run the scripts as $duenio" "$tmp/salida" && ! grep -q "rm -rf" "$tmp/salida" ||
    { cat "$tmp/salida"; fallo "root was told to remove the build folder of $duenio"; }
else
  ajeno=""
  duenio=root
fi
propia "$tmp/guiones/carpeta-propia" "$ajeno/otra/build"
[ "$estado" -eq 1 ] || fallo "a build folder to be made in a folder of $duenio was accepted"
grep -qF "run the scripts as $duenio" "$tmp/salida" || { cat "$tmp/salida"; fallo "no message on whom to run as"; }
echo "scripts ok"
