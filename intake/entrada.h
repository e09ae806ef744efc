#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ajustes.h"
#include "intake/itunes.h"
#include "platform/canal_ui.h"
#include "worktable/registros.h"

class QMimeData;

// The most of a pasted or dropped text that may be a link.
inline constexpr int MAX_ENLACE_DE_FUERA = 8192;
// A link in a text from outside (the clipboard, a drop): the text trimmed, when it is one word
// beginning with http:// or https:// and at most MAX_ENLACE_DE_FUERA characters long.
std::optional<QString> enlace_en_texto(const QString &texto);

// What a drop onto the window brings: a link to analyse, a folder to scan, or nothing it takes
// (files, several things at once, other text).
enum class TipoSoltado { nada, enlace, carpeta };
struct Soltado {
  TipoSoltado tipo = TipoSoltado::nada;
  QString valor;  // the link, or the folder's path
};
Soltado que_se_suelta(const QMimeData &datos);

// What one word of the command line names: a link (as enlace_en_texto takes it), an existing
// folder (its path, relative to the working folder, or its local file:// address), or nothing
// the program takes (an option, a file, a folder that is not there, a name with control characters).
Soltado que_se_nombra(const QString &argumento);

// A later start hands what its command line named to the open window as plain text: "abrir", then
// one "enlace LINK" or "carpeta PATH" line each, then an empty line; UTF-8, at most MAX_PEDIDO bytes.
inline constexpr qsizetype MAX_PEDIDO = qsizetype(1) << 20;
QByteArray texto_de_pedido(const std::vector<Soltado> &pedidos);
// The request read back, whole and up to its empty line; empty when it is not one: too long, not
// UTF-8, a control character, a link that is not http(s), a folder that is not an existing
// absolute path.
std::optional<std::vector<Soltado>> leer_pedido(const QByteArray &texto);

// The intake: a video link's analysis and a folder's scan, each on a worker of the channel, and
// the catalogue lookups they make. A batch found, and the end of each, reach the window through
// its hooks, on the UI thread.
class Entrada {
 public:
  struct Avisos {
    std::function<void(std::vector<ItemTrabajo>)> lote;
    std::function<void(bool leido)> enlace_analizado;  // false: the link could not be read
    std::function<void()> carpeta_escaneada;
    // The catalogue lookup that both workers make, on their own thread: the window's named
    // operation, which runs buscar_en_itunes below. Empty: that body itself.
    std::function<std::optional<DatosItunes>(const QString &)> buscar;
  };
  Entrada(CanalUI &canal, const Ajustes &ajustes, Avisos avisos);

  // One analysis and one scan at a time, however each was asked for; UI thread.
  bool analizando() const { return analizando_; }
  bool escaneando() const { return escaneando_; }

  // Each starts a worker that runs `trabajo`: the window's named operation, which runs the body.
  void iniciar_analisis(std::function<void()> trabajo);
  void analizar_enlace(const QString &url);  // the analysis worker body
  void iniciar_escaneo(std::function<void()> trabajo);
  void escanear_carpeta(const QString &ruta);  // the scan worker body
  // One lookup in the catalogue of the settings, given up once the window has closed.
  std::optional<DatosItunes> buscar_en_itunes(const QString &termino_busqueda) const;

 private:
  std::optional<DatosItunes> buscar(const QString &termino) const;
  CanalUI &canal_;
  const Ajustes &ajustes_;
  const Avisos avisos_;
  bool analizando_ = false;
  bool escaneando_ = false;
};
