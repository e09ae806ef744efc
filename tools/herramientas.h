#pragma once
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "ajustes.h"
#include "platform/canal_ui.h"

inline constexpr qint64 MAX_HERRAMIENTA = qint64(200) << 20;  // one downloaded executable or archive
inline constexpr int DIAS_PATH_VIGENTE = 60;

// The release file of yt-dlp for this machine's processor ("x86_64", "arm64" as
// QSysInfo::currentCpuArchitecture names them); empty where yt-dlp publishes none.
QString ejecutable_ytdlp_para(const QString &cpu);
// The processor part of deno's release names; empty where deno publishes none.
QString arquitectura_deno_para(const QString &cpu);
// deno's release file for that processor part: its zip for this system.
QString zip_deno_para(const QString &arquitectura);
// The lower-case SHA-256 that a SHA2-256SUMS text gives for `nombre`.
std::optional<QByteArray> suma_de(const QByteArray &sumas, const QString &nombre);
// The SHA-256 in a .sha256sum text (its first 64-digit hexadecimal word).
std::optional<QByteArray> suma_suelta(const QByteArray &texto);
// A search-path yt-dlp that needs no managed copy: one that knows the runtime option, at most
// 60 days old by its version date.
bool path_al_dia(const std::optional<QDate> &version, const QDate &hoy);
// Whether the stamp file was written within the last 24 hours.
bool sello_vigente(const QString &sello, const QDateTime &ahora);
QString archivo_sello();

struct OpcionesMantenimiento {
  std::function<bool()> cancelado;
  std::function<void(const QString &)> linea;             // one line per step
  std::function<void(const QString &, qint64)> progreso;  // file name, bytes so far
  bool en_primer_plano = false;                           // on a terminal: no network is said too
};

struct EstadoHerramientas {
  bool extractor = false;  // a yt-dlp that answers --version with a date
  bool runtime = false;    // a JavaScript runtime that yt-dlp can use
};

// Checks the releases and installs what is due: yt-dlp (signed list, hash, --version, rename),
// then deno when no runtime is usable. Analyses and runs wait while it installs.
EstadoHerramientas mantener_herramientas(const Ajustes &ajustes, const OpcionesMantenimiento &op);

// Held while the tools may change under an analysis or a run; they wait for its release.
class TurnoInstalacion {
 public:
  TurnoInstalacion();
  ~TurnoInstalacion();
  TurnoInstalacion(const TurnoInstalacion &) = delete;
  TurnoInstalacion &operator=(const TurnoInstalacion &) = delete;
  void soltar();

 private:
  bool tenido_ = true;
};
// Returns once no install is under way, or when `cancelado` answers true.
void esperar_instalacion(const std::function<bool()> &cancelado);

// The command-line entries: maintenance in the foreground (exit 0 when a yt-dlp that takes a
// runtime, 2025.11.12 or newer, and a runtime are in place), and the versions and paths of the
// program and its tools.
int orden_herramientas(const Ajustes &ajustes);
int orden_version();

// The tools maintenance of the window's start: a worker of the channel that installs what is due,
// holding the install turn from the moment it is asked for.
class MantenimientoVentana {
 public:
  MantenimientoVentana(CanalUI &canal, const Ajustes &ajustes) : canal_(canal), ajustes_(ajustes) {}
  // Starts the worker that runs `trabajo` (the window's named operation, which runs `mantener`)
  // with the install turn taken.
  void verificar_en_segundo_plano(std::function<void(TurnoInstalacion &)> trabajo);
  void mantener(TurnoInstalacion &turno);  // the worker body

 private:
  CanalUI &canal_;
  const Ajustes &ajustes_;
};
