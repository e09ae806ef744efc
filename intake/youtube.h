#pragma once
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "intake/itunes.h"
#include "platform/resultado.h"
#include "worktable/registros.h"

// The longest link analysed, in characters (code points): a longer one is refused with a word,
// never cut short or handed to the extractor.
inline constexpr qsizetype MAX_CARACTERES_ENLACE = 8192;
// Why a link is refused before anything reads it, in the words the status line shows; empty when
// it may be analysed. Typed, pasted or dropped, the same rule: at most MAX_CARACTERES_ENLACE code
// points, and no control character (C0, DEL, C1: a NUL would cut it short where the extractor
// reads it) nor a bidirectional control (which would show it other than it is).
QString motivo_rechazo_enlace(const QString &enlace);

using Buscador = std::function<std::optional<DatosItunes>(const QString &)>;

struct TituloPartido {
  QString artist;
  QString title;
};

// Guess from a video title: cleaned of brackets, split at the first " - ".
TituloPartido partir_titulo(const QString &titulo);

// One entry of a listing that becomes a row: its title as listed and its own link.
struct EntradaListada {
  QString titulo;
  std::optional<QString> url;
};

// The entries of one extractor record (a playlist or a single video) that become rows: null,
// deleted and private ones left out. The whole record is read before any lookup: a failure when
// an entry's title is null, and the analysis then adds nothing.
Resultado<std::vector<EntradaListada>> entradas_de_registro(const QJsonObject &registro, const QString &enlace);

// The work item of one entry: the catalogue first, then the title itself.
ItemTrabajo item_de_video(const EntradaListada &entrada, const Buscador &buscar);

// The work items of one extractor record, the two steps above in one; fails as the first does.
Resultado<std::vector<ItemTrabajo>> items_de_registro(const QJsonObject &registro, const QString &enlace,
                                                      const Buscador &buscar);
