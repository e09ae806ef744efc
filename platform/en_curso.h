#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <vector>

#include "platform/archivos.h"

// The files the program makes in the user's folders are listed in the state folder's en_curso
// ($XDG_STATE_HOME/ondavox, by default ~/.local/state/ondavox) from before each is created until
// it is gone or in its place: a start after a crash removes what a killed run left.

// The name the extractor's output template gives every file of a download.
inline const QString PREFIJO_DESCARGA = QStringLiteral("temp_download_");

QString archivo_en_curso();

// ".ondavox-" and 8 lower-case hexadecimal digits, whatever follows: the program's hidden files.
bool es_nombre_oculto_propio(const QString &nombre);
// A name the program gives its own files: the hidden one, a download's, a working copy's.
bool es_nombre_propio(const QString &nombre);

// Lists `ruta` (absolute) as a file about to be made; quitar_de_en_curso takes it off again.
void anotar_en_curso(const QString &ruta);
void quitar_de_en_curso(const QString &ruta);

// A file about to be made at `ruta`, listed while the object lives. Unless colocado() is called
// (it is in its place now), the file is removed when the object goes: the item that was making it
// has failed.
class ArchivoEnCurso {
 public:
  explicit ArchivoEnCurso(QString ruta);
  ~ArchivoEnCurso();
  ArchivoEnCurso(const ArchivoEnCurso &) = delete;
  ArchivoEnCurso &operator=(const ArchivoEnCurso &) = delete;
  void colocado() { colocado_ = true; }

 private:
  QString ruta_;
  bool colocado_ = false;
};

// The temp_download_ files of one download into a folder: those that were not there (or were
// another file) when it began. Listed as the folder and that moment while the object lives.
class DescargaEnCurso {
 public:
  explicit DescargaEnCurso(QString carpeta);
  ~DescargaEnCurso();
  DescargaEnCurso(const DescargaEnCurso &) = delete;
  DescargaEnCurso &operator=(const DescargaEnCurso &) = delete;

  // The bytes in the folder's temp_download_ files: it grows while the download makes progress
  // (also when it goes on with a partial file that an earlier attempt left).
  qint64 bytes() const;
  // Removes the files that appeared since the download began.
  void borrar() const;

 private:
  struct Archivo {
    QString ruta;
    qint64 tamano;
    bool aparecido;
  };
  // Regular files of this user only: nothing else is ever counted or removed.
  std::map<QString, Identidad> presentes(std::vector<Archivo> *archivos = nullptr) const;
  QString carpeta_;
  QByteArray registro_;
  std::map<QString, Identidad> previos_;
};

// At start, holding the one-instance lock: removes each listed file that is still there as a
// regular file of this user with one of the program's names, then empties the list.
void limpiar_restos_en_curso();
