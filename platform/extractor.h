#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// Flat listing of a video or playlist link; empty when the link could not be read as a whole,
// with `error` telling why.
std::optional<QJsonObject> listar_enlace(const QString &enlace, QString *error);

// Downloads a link's best audio as DEST/temp_download_<id>.mp3; returns the file name that the
// output template gave, or empty with `error` set.
std::optional<QString> descargar_audio(const QString &enlace, const QString &carpeta, QString *error);
