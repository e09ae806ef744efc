#pragma once
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ajustes.h"
#include "intake/itunes.h"
#include "intake/youtube.h"
#include "platform/canal_ui.h"
#include "platform/resultado.h"
#include "worktable/registros.h"

class QMimeData;

// The longest link from outside (a drop, the clipboard, the command line): the one rule's.
inline constexpr qsizetype MAX_ENLACE_DE_FUERA = MAX_CARACTERES_ENLACE;

// A link in a text from outside (the clipboard, a drop): the text trimmed, when it begins with
// http:// or https://, passes the link rule (motivo_rechazo_enlace) and is one word; else nothing.
// A text that begins so but breaks the rule fails with the rule's words.
Resultado<std::optional<QString>> enlace_en_texto(const QString &texto);

// What a drop onto the window brings: a link to analyse, a folder to scan, a link refused (to be
// said), or nothing it takes (files, several things at once, other text).
enum class TipoSoltado { nada, enlace, carpeta, rechazado };
struct Soltado {
  TipoSoltado tipo = TipoSoltado::nada;
  QString valor;  // the link, the folder's path, or why the link is refused
};
Soltado que_se_suelta(const QMimeData &datos);

// What one word of the command line names: a link (as enlace_en_texto takes it), an existing
// folder (its path, relative to the working folder, or its file:// address: with no host or
// "localhost", or on Windows a share's, as a drop reads one too), or nothing the program takes
// (an option, a file, a folder that is not there, a name with control characters).
Soltado que_se_nombra(const QString &argumento);

// A later start hands what its command line named to the open window as plain text: "abrir", then
// one "enlace LINK" or "carpeta PATH" line each, then an empty line; UTF-8, at most MAX_PEDIDO bytes.
inline constexpr qsizetype MAX_PEDIDO = qsizetype(1) << 20;
QByteArray texto_de_pedido(const std::vector<Soltado> &pedidos);
// The request read back, whole and up to its empty line; empty when it is not one: too long, not
// UTF-8, a control character, a link that is not http(s), a folder that is not an existing
// absolute path.
std::optional<std::vector<Soltado>> leer_pedido(const QByteArray &texto);

// How the rows of one intake are handed over while it works: the first row as soon as it is
// ready, then what is ready at most every ESPACIO_ENTRE_LOTES or once LOTE_MAXIMO rows wait; the
// last row always in the last batch, and an intake that made no row hands over one empty batch.
inline constexpr std::chrono::milliseconds ESPACIO_ENTRE_LOTES{150};
inline constexpr size_t LOTE_MAXIMO = 100;
class Entrega {
 public:
  // hechos: the rows handed over with this batch included; ultimo: no batch follows.
  using Publicar = std::function<void(std::vector<ItemTrabajo> lote, size_t hechos, bool ultimo)>;
  Entrega(size_t total, Publicar publicar) : total_(total), publicar_(std::move(publicar)) {}
  void agregar(ItemTrabajo item);
  void terminar();  // once, when no row follows

 private:
  const size_t total_;
  const Publicar publicar_;
  std::vector<ItemTrabajo> pendientes_;
  size_t hechos_ = 0;
  bool publicado_ = false;
  std::chrono::steady_clock::time_point ultimo_;
};

// The intake: a video link's analysis and a folder's scan, each on a worker of the channel, and
// the catalogue lookups they make. The rows found reach the window in batches while the intake
// works, and its end after the last batch, through its hooks, on the UI thread.
class Entrada {
 public:
  enum class Tipo { analisis, escaneo };
  struct Progreso {
    Tipo tipo = Tipo::escaneo;
    size_t hechos = 0;  // rows handed over so far, this batch included
    size_t total = 0;   // rows the intake makes in all
    bool ultimo = false;
  };
  struct Avisos {
    std::function<void(std::vector<ItemTrabajo>, Progreso)> lote;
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
  // Stops the analysis and the scan under way (UI thread): no batch of theirs is handed over
  // from here on, and their workers end at their next step; each end hook still comes.
  void detener();
  // One lookup in the catalogue of the settings, given up once the window has closed. On an
  // intake's worker, also once that intake was stopped; and after the catalogue could not be
  // reached at all, that intake asks it no more.
  std::optional<DatosItunes> buscar_en_itunes(const QString &termino_busqueda) const;

 private:
  std::optional<DatosItunes> buscar(const QString &termino) const;
  // A batch of one intake, dropped on the UI thread when that intake was stopped meanwhile.
  void publicar_lote(const std::shared_ptr<std::atomic<bool>> &parada, std::vector<ItemTrabajo> lote,
                     Progreso progreso);

  CanalUI &canal_;
  const Ajustes &ajustes_;
  const Avisos avisos_;
  bool analizando_ = false;
  bool escaneando_ = false;
  std::shared_ptr<std::atomic<bool>> parada_analisis_;
  std::shared_ptr<std::atomic<bool>> parada_escaneo_;
};
