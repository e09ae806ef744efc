#pragma once
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

// Flat listing of a video or playlist link; empty when the link could not be read as a whole,
// with `error` telling why. `cancelado` ends the listing early (the child is stopped).
std::optional<QJsonObject> listar_enlace(const QString &enlace, QString *error,
                                         const std::function<bool()> &cancelado = {});

// Downloads a link's best audio as DEST/temp_download_<id>.mp3; returns the file name that the
// output template gave, or empty with `error` set.
std::optional<QString> descargar_audio(const QString &enlace, const QString &carpeta, QString *error);
