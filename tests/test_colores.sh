#!/usr/bin/env bash
# tests/test_colores.sh SOURCE: every colour the program shows is named in ui/tema.h, so that the
# theme is changed in one file: no other source of the program writes a colour itself.
set -euo pipefail
fuente="$(cd "$1" && pwd)"
fallo() { echo "FAIL: $*" >&2; exit 1; }

# A colour in a string (hex or a named colour), one of Qt's named colours, a hex colour inside a
# style sheet's text, or a colour built from numbers.
colores='"(#[0-9A-Fa-f]{3,8}|white|black|red|green|blue|orange|gray|grey|silver|yellow|transparent)"|Qt::(white|black|red|green|blue|gray|darkGray|lightGray|transparent|yellow|cyan|magenta)\b|#[0-9A-Fa-f]{6}\b|QColor\([[:space:]]*[0-9]'

# Prints each offending line of the tree below $1 as path:line:text; tests, fuzz targets,
# benchmarks and build folders are not the program.
infracciones() {
  local raiz="$1" f
  while IFS= read -r -d '' f; do
    [ "${f#"$raiz"/}" = ui/tema.h ] && continue
    grep -HnE "$colores" "$f" | grep -vE ':[0-9]+:[[:space:]]*//' | sed "s|^$raiz/||" || true
  done < <(find "$raiz" -mindepth 1 \( -type d \( -name '.*' -o -name 'build*' -o -path "$raiz/tests" \
    -o -path "$raiz/fuzz" -o -path "$raiz/bench" \) -prune \) -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' \) -print0)
}

# The check itself catches each kind of colour, on a tree made for it.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/arbol/ui" "$tmp/arbol/app" "$tmp/arbol/tests"
printf 'inline const QString azul = QStringLiteral("#1F6AA5");\n' >"$tmp/arbol/ui/tema.h"
printf 'QColor c(QStringLiteral("#123"));\n' >"$tmp/arbol/tests/prueba.cpp"
printf 'poner_fondo(b, tema::azul);\n  // "white" once stood here\nQString n = "panel";\n' \
  >"$tmp/arbol/app/bien.cpp"
[ -z "$(infracciones "$tmp/arbol")" ] || fallo "the check refuses what is allowed: $(infracciones "$tmp/arbol")"
printf 'x(QStringLiteral("#D97821"));\ny(QStringLiteral("white"));\n' >"$tmp/arbol/app/a.cpp"
printf 'p.setColor(r, Qt::transparent);\nf(QColor(40, 40, 40));\n' >"$tmp/arbol/app/b.h"
printf 'QFrame { background-color: #2B2B2B; }\n' >"$tmp/arbol/app/c.cpp"
esperadas='app/a.cpp:1:x(QStringLiteral("#D97821"));
app/a.cpp:2:y(QStringLiteral("white"));
app/b.h:1:p.setColor(r, Qt::transparent);
app/b.h:2:f(QColor(40, 40, 40));
app/c.cpp:1:QFrame { background-color: #2B2B2B; }'
[ "$(infracciones "$tmp/arbol" | sort)" = "$esperadas" ] ||
  fallo "the check misses a colour: got
$(infracciones "$tmp/arbol" | sort)"

encontradas="$(infracciones "$fuente")"
[ -z "$encontradas" ] || fallo "colours outside ui/tema.h:
$encontradas"
echo "colours ok"
