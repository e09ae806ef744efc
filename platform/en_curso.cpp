#include "platform/en_curso.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

DescargaEnCurso::DescargaEnCurso(QString carpeta) : carpeta_(std::move(carpeta)), previos_(presentes()) {}

std::map<QString, DescargaEnCurso::Identidad> DescargaEnCurso::presentes(std::vector<Archivo> *aparecidos) const {
  std::map<QString, Identidad> r;
  const QDir dir(carpeta_);
  for (const QString &n : dir.entryList({PREFIJO_DESCARGA + QLatin1Char('*')},
                                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QByteArray ruta = QFile::encodeName(dir.filePath(n));
    struct stat st {};
    if (::lstat(ruta.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    const Identidad id{quint64(st.st_dev), quint64(st.st_ino)};
    r[n] = id;
    const auto previo = previos_.find(n);
    if (aparecidos && (previo == previos_.end() || previo->second != id)) aparecidos->push_back({ruta, st.st_size});
  }
  return r;
}

qint64 DescargaEnCurso::bytes() const {
  std::vector<Archivo> nuevos;
  presentes(&nuevos);
  qint64 total = 0;
  for (const Archivo &a : nuevos) total += a.tamano;
  return total;
}

void DescargaEnCurso::borrar() const {
  std::vector<Archivo> nuevos;
  presentes(&nuevos);
  for (const Archivo &a : nuevos) ::unlink(a.ruta.constData());
}
