#pragma once
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "intake/itunes.h"
#include "worktable/registros.h"

using Buscador = std::function<std::optional<DatosItunes>(const QString &)>;

struct TituloPartido {
  QString artist;
  QString title;
};

// Guess from a video title: cleaned of brackets, split at the first " - ".
TituloPartido partir_titulo(const QString &titulo);

// The work items of one extractor record (a playlist or a single video). Throws
// std::runtime_error when an entry's title is null: the whole analysis then fails.
std::vector<ItemTrabajo> items_de_registro(const QJsonObject &registro, const QString &enlace, const Buscador &buscar);
