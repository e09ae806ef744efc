#!/usr/bin/env bash
# tests/test_fuentes.sh SOURCE CXX NM AR BASE_LIBRARY: the operating system's file calls stay in
# archivos.cpp (one per system: platform/posix/, platform/windows/), so that a port to another
# system changes one file. It is checked on the
# base library's objects, whatever the spelling in the source (qualified or not, through a using
# declaration, a pointer to the function): only archivos.cpp.o may reference a file function,
# under its own name, its 64-bit name or the name FORTIFY gives it (open64, __open_2,
# __pread64_chk...). Reading and writing a descriptor is allowed to programas.cpp.o too, for its
# children's pipes, which may include <fcntl.h> for their flags and nothing more of it.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 SOURCE CXX NM AR BASE_LIBRARY" >&2; exit 2; }
fuente="$(cd "$1" && pwd)"
cxx="$2" nm_="$3" ar_="$4" biblioteca="$5"
fallo() { echo "FAIL: $*" >&2; exit 1; }

cabeceras='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(fcntl|dirent|sys/stat|sys/file|sys/statvfs)\.h>'
archivo='open|openat|creat|fopen|freopen|tmpfile|stat|lstat|fstat|fstatat|statx|statvfs|fstatvfs|access|faccessat|rename|renameat|renameat2|link|linkat|unlink|unlinkat|mkdir|mkdirat|mkdtemp|mkstemp|mkostemp|mkstemps|mkostemps|mknod|mkfifo|rmdir|opendir|fdopendir|readdir|readdir_r|scandir|flock|fsync|fdatasync|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|pathconf|fpathconf|truncate|ftruncate|fallocate|posix_fallocate|remove|pread|pwrite|preadv|pwritev|symlink|symlinkat|readlink|readlinkat|utime|utimes|utimensat|futimens'
descriptor='read|write'

# A symbol under the name it is declared with: __open64_2 and open64 are open, __fxstatat64 is
# fstatat, __read_chk is read.
nombre_base() {
  sed -E 's/@.*//; s/^__//; s/_(2|chk)$//; s/64$//; s/^xstat$/stat/; s/^lxstat$/lstat/; s/^fxstat(at)?$/fstat\1/'
}

# Prints each offending reference of an archive as member: symbol.
infracciones() {
  "$nm_" -u -A "$1" 2>/dev/null | awk '{print $1, $NF}' | while read -r donde simbolo; do
    miembro="${donde%:}"
    miembro="${miembro##*:}"
    base="$(printf '%s\n' "$simbolo" | nombre_base)"
    if [[ "$base" =~ ^($archivo)$ ]]; then
      [ "$miembro" = archivos.cpp.o ] || echo "$miembro: $simbolo"
    elif [[ "$base" =~ ^($descriptor)$ ]]; then
      [ "$miembro" = archivos.cpp.o ] || [ "$miembro" = programas.cpp.o ] || echo "$miembro: $simbolo"
    fi
  done
}

# The check itself catches each kind of fault, on objects made for it with the build's compiler.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
objeto() {  # NAME SOURCE: NAME.cpp.o in the test archive, built as the program's are
  printf '%s\n' "$2" >"$tmp/$1.cpp"
  "$cxx" -O2 -D_FORTIFY_SOURCE=2 -c "$tmp/$1.cpp" -o "$tmp/$1.cpp.o"
}
objeto archivos '#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
int a(const char *p, int f) { struct stat s; return open(p, f) + ::stat(p, &s) + unlink(p); }'
objeto programas '#include <unistd.h>
char b[64];
long c(int fd, unsigned long n) { return read(fd, b, n) + write(fd, b, n); }'
objeto bien '#include <cstdio>
#include <unistd.h>
int d(int fd) { std::fwrite("x", 1, 1, stdout); return close(fd); }'
"$ar_" qc "$tmp/bien.a" "$tmp/archivos.cpp.o" "$tmp/programas.cpp.o" "$tmp/bien.cpp.o"
[ -z "$(infracciones "$tmp/bien.a")" ] || fallo "the check refuses what is allowed: $(infracciones "$tmp/bien.a")"
objeto sin_espacio '#include <unistd.h>
int e(const char *p) { return unlink(p); }'
objeto por_puntero '#include <cstdio>
using std::rename;
int g(const char *a, const char *b) { auto *f = &rename; return f(a, b); }'
objeto fortificado '#include <fcntl.h>
int h(const char *p, int f) { return open(p, f); }'
objeto de_64 '#include <fcntl.h>
int i(const char *p, int f) { return open64(p, f, 0600); }'
objeto lectura '#include <unistd.h>
char b[64];
long j(int fd, unsigned long n) { return read(fd, b, n); }'
"$ar_" qc "$tmp/mal.a" "$tmp/sin_espacio.cpp.o" "$tmp/por_puntero.cpp.o" "$tmp/fortificado.cpp.o" \
  "$tmp/de_64.cpp.o" "$tmp/lectura.cpp.o"
esperadas="de_64.cpp.o: open64
fortificado.cpp.o: __open_2
lectura.cpp.o: __read_chk
por_puntero.cpp.o: rename
sin_espacio.cpp.o: unlink"
[ "$(infracciones "$tmp/mal.a" | sort)" = "$esperadas" ] ||
  fallo "the check misses a fault: got
$(infracciones "$tmp/mal.a" | sort)"

# The headers, in the program's sources: tests, fuzz targets, benchmarks and build folders are not
# the program.
encontradas="$(find "$fuente" -mindepth 1 \( -type d \( -name '.*' -o -name 'build*' -o -path "$fuente/tests" \
  -o -path "$fuente/fuzz" -o -path "$fuente/bench" \) -prune \) -o -type f \
  \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.h.in' \) -print0 |
  xargs -0 grep -HnE "$cabeceras" | sed "s|^$fuente/||" |
  grep -vE '^platform/((posix|windows)/)?archivos\.cpp:' |
  grep -vE '^platform/((posix|windows)/)?programas\.cpp:[0-9]+:#include <fcntl\.h>$' || true)"
[ -z "$encontradas" ] || fallo "file headers outside platform/archivos.cpp:
$encontradas"
encontradas="$(infracciones "$biblioteca")"
simbolos="$("$nm_" -u -A "$biblioteca")"
grep -qE "archivos\.cpp\.o:.* U open$" <<<"$simbolos" || fallo "$biblioteca has no archivos.cpp.o that opens files"
[ -z "$encontradas" ] || fallo "file calls outside platform/archivos.cpp:
$encontradas"
echo "sources ok"
