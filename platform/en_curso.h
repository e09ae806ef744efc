#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <set>
#include <vector>

#include "platform/archivos.h"

// The files the program makes in the user's folders are listed in the state folder's en_curso
// ($XDG_STATE_HOME/ondavox, by default ~/.local/state/ondavox; %LOCALAPPDATA%\ondavox\estado on
// Windows) from before each is created until
// it is gone or in its place: a start after a crash removes what a killed run left.

// The name the extractor's output template gives every file of a download.
inline const QString PREFIJO_DESCARGA = QStringLiteral("temp_download_");

QString archivo_en_curso();

// The list never grows near this: a run lists only the files it is making at the moment.
inline constexpr qint64 MAX_EN_CURSO = qint64(1) << 20;

// ".ondavox-" and 8 lower-case hexadecimal digits, whatever follows: what a folder scan leaves out.
bool es_nombre_oculto_propio(const QString &nombre);
// A name the program gives its own files: the hidden one exactly (".ondavox-" and its 8 digits,
// nothing after), or a download's.
bool es_nombre_propio(const QString &nombre);

// Who wrote a record: a process, told from a later one with the same id by its start time (in
// clock ticks since boot; on Windows its creation time), on one boot (the kernel's boot id) in one
// pid namespace.
struct AutorEnCurso {
  qint64 pid = 0;
  qint64 inicio = 0;
  QByteArray arranque;
  QByteArray espacio;
};
const AutorEnCurso &autor_en_curso();  // this process
// One record of the list as it is stored, NUL included.
QByteArray registro_en_curso(const QString &ruta, const AutorEnCurso &autor);

// Lists `ruta` (absolute) as a file about to be made; quitar_de_en_curso takes it off again. The
// record says who wrote it: `autor` stands in for this process (a test's writer that has ended).
void anotar_en_curso(const QString &ruta, const AutorEnCurso &autor = autor_en_curso());
void quitar_de_en_curso(const QString &ruta, const AutorEnCurso &autor = autor_en_curso());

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
// another file) when it began. Each is listed, by its own path, from when it is first seen (every
// look of bytes() or anotar_nuevos()) until the object goes.
class DescargaEnCurso {
 public:
  explicit DescargaEnCurso(QString carpeta);
  ~DescargaEnCurso();
  DescargaEnCurso(const DescargaEnCurso &) = delete;
  DescargaEnCurso &operator=(const DescargaEnCurso &) = delete;

  // The bytes in the folder's temp_download_ files: it grows while the download makes progress
  // (also when it goes on with a partial file that an earlier attempt left).
  qint64 bytes() const;
  // Lists the files that have appeared since the last look.
  void anotar_nuevos() const { bytes(); }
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
  std::map<QString, Identidad> previos_;
  mutable std::set<QString> anotados_;
};

// At start: removes each file listed by a program that has ended (of this boot and pid namespace,
// or of an earlier boot) that is still there as a regular file of this user with exactly one of the
// program's names, reached by an absolute path through no link; then keeps only the records of
// programs still running and of other pid namespaces. A list that is not a regular file of this
// user's, closed to others and within MAX_EN_CURSO, is set aside unread, with one console line.
void limpiar_restos_en_curso();
