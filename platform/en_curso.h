#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <utility>
#include <vector>

// The name the extractor's output template gives every file of a download.
inline const QString PREFIJO_DESCARGA = QStringLiteral("temp_download_");

// The temp_download_ files of one download into a folder: those that were not there (or were
// another file) when it began.
class DescargaEnCurso {
 public:
  explicit DescargaEnCurso(QString carpeta);
  DescargaEnCurso(const DescargaEnCurso &) = delete;
  DescargaEnCurso &operator=(const DescargaEnCurso &) = delete;

  // The bytes they hold: it grows while the download makes progress.
  qint64 bytes() const;
  // Removes them.
  void borrar() const;

 private:
  struct Archivo {
    QByteArray ruta;
    qint64 tamano;
  };
  using Identidad = std::pair<quint64, quint64>;
  // Regular files of this user only: nothing else is ever counted or removed.
  std::map<QString, Identidad> presentes(std::vector<Archivo> *aparecidos = nullptr) const;
  QString carpeta_;
  std::map<QString, Identidad> previos_;
};
