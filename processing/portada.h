#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "platform/http.h"
#include "platform/imagen.h"
#include "platform/resultado.h"

// Where and how a run fetches the catalogue's covers.
struct AjustesPortadas {
  // The catalogue's own configured address: only when it is plain HTTP (a catalogue on the local
  // machine) may a cover come over plain HTTP too.
  QString url_catalogo;
  QString carpeta;   // the cover cache; empty: none, every cover is fetched
  int espera_s = 3;  // as the lookup: the connection and each wait for data
  int total_s = 10;  // the whole transfer
  qint64 max_bytes = 2 * UN_MIB;
  qint64 max_cache = 64 * UN_MIB;  // the cache's files in all; the oldest go first
};

struct Portada {
  QByteArray bytes;
  TipoImagen tipo = TipoImagen::jpeg;
};

// The 600×600 cover's address for the 100×100 one: "100x100bb" becomes "600x600bb". Empty when
// the address has no "100x100bb".
QString direccion_portada(const QString &url100);

// The cover folder beside the lookup cache file.
QString carpeta_portadas(const QString &archivo_cache_catalogo);

// The 600×600 cover of `url100`, from the cache or fetched (and then cached): only over HTTPS
// (plain HTTP as the catalogue's address allows), redirected only to HTTPS, within the bounds of
// `ajustes`, and only when its bytes are a whole PNG or JPEG. A failure saying why when any of
// that fails; it never throws.
Resultado<Portada> obtener_portada(const QString &url100, const AjustesPortadas &ajustes,
                                   const std::function<bool()> &cancelado);
