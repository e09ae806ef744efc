#!/usr/bin/env bash
# tests/test_fuentes.sh SOURCE: the operating system's file calls stay in platform/archivos.cpp,
# so that a port to another system changes one file. platform/programas.cpp may include
# <fcntl.h> for the flags of its children's pipes, and nothing more of it.
set -euo pipefail
fuente="$(cd "$1" && pwd)"
fallo() { echo "FAIL: $*" >&2; exit 1; }

cabeceras='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(fcntl|dirent|sys/stat|sys/file|sys/statvfs)\.h>'
llamadas='(^|[^[:alnum:]_:])(std)?::(open|openat|creat|stat|lstat|fstat|fstatat|statvfs|rename|renameat2?|link|linkat|unlink|unlinkat|mkdir|mkdirat|mkdtemp|mkstemp|rmdir|opendir|fdopendir|readdir|flock|fsync|fdatasync|chmod|fchmod|chown|fchown|pathconf|truncate|ftruncate|remove|pread|pwrite|symlink|readlink)[[:space:]]*\('

# Prints each offending line of the tree below $1 as path:line:text; tests, fuzz targets,
# benchmarks and build folders are not the program.
infracciones() {
  local raiz="$1" f rel
  while IFS= read -r -d '' f; do
    rel="${f#"$raiz"/}"
    [ "$rel" = platform/archivos.cpp ] && continue
    grep -HnE "$cabeceras" "$f" | sed "s|^$raiz/||" |
      { if [ "$rel" = platform/programas.cpp ]; then grep -vE ':[0-9]+:#include <fcntl\.h>$' || true; else cat; fi; } || true
    grep -HnE "$llamadas" "$f" | grep -vE ':[0-9]+:[[:space:]]*//' | sed "s|^$raiz/||" || true
  done < <(find "$raiz" -mindepth 1 \( -type d \( -name '.*' -o -name 'build*' -o -path "$raiz/tests" \
    -o -path "$raiz/fuzz" -o -path "$raiz/bench" \) -prune \) -o -type f \
    \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.h.in' \) -print0)
}

# The check itself catches each kind of fault, on a tree made for it.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/arbol/platform" "$tmp/arbol/intake" "$tmp/arbol/tests"
printf '#include <fcntl.h>\n#include <sys/stat.h>\nint a() { return ::open("x", 0); }\n' >"$tmp/arbol/platform/archivos.cpp"
printf '#include <fcntl.h>\n#include <sys/wait.h>\n' >"$tmp/arbol/platform/programas.cpp"
printf '#include <sys/stat.h>\n' >"$tmp/arbol/tests/prueba.cpp"
printf '#include <QFile>\nbool b() { return QFile::remove("x"); }\n// ::unlink("x") once stood here\n' \
  >"$tmp/arbol/intake/bien.cpp"
[ -z "$(infracciones "$tmp/arbol")" ] || fallo "the check refuses what is allowed: $(infracciones "$tmp/arbol")"
printf '#include <dirent.h>\n' >"$tmp/arbol/intake/cabecera.cpp"
printf '  #include <sys/file.h>\n' >"$tmp/arbol/platform/programas.cpp"
printf 'void c() { std::rename("a", "b"); }\n' >"$tmp/arbol/intake/llamada.h"
printf 'int d() { return ::fsync(3); }\n' >"$tmp/arbol/intake/otra.cpp"
esperadas="intake/cabecera.cpp:1:#include <dirent.h>
intake/llamada.h:1:void c() { std::rename(\"a\", \"b\"); }
intake/otra.cpp:1:int d() { return ::fsync(3); }
platform/programas.cpp:1:  #include <sys/file.h>"
[ "$(infracciones "$tmp/arbol" | sort)" = "$esperadas" ] ||
  fallo "the check misses a fault: got
$(infracciones "$tmp/arbol" | sort)"

encontradas="$(infracciones "$fuente")"
[ -z "$encontradas" ] || fallo "file calls outside platform/archivos.cpp:
$encontradas"
echo "sources ok"
