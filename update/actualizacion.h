#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "ajustes.h"
#include "platform/canal_ui.h"

// A version written as a decimal number in its shortest form, always with a fraction: 3 -> "3.0".
QString texto_version(double version);

struct DocumentoVersion {
  double version = 0.0;
  QString url;  // a null QString when the document's "url" is null
  QString mensaje;
};

// Reads the version document; empty when it is not a JSON object or its version is not a number.
std::optional<DocumentoVersion> leer_documento_version(const QByteArray &cuerpo);

// Why a verified trusted comment does not vouch for the offered version: it must name it as one
// "version:X" item, X equal to `ofrecida` as a decimal number, and newer than this program, so
// that an older signed installer is never offered again. Empty when it vouches for it.
std::optional<QString> rechazo_de_version_firmada(const QByteArray &comentario, double ofrecida);

inline const QString NOMBRE_INSTALADOR = QStringLiteral("ondavox_setup_update.deb");  // ".exe" on Windows
inline constexpr int ESPERA_DESCARGA_S = 30;
inline constexpr qint64 LIMITE_INSTALADOR = qint64(1) << 30;  // 1 GiB

// The update: the silent check at start, the offer it found, and the installer's download, each
// on a worker of the channel. What it shows goes through the window's hooks, on the UI thread.
class Actualizacion {
 public:
  struct Avisos {
    std::function<void(double version, const QString &url, const QString &mensaje)> ofrecer;
    std::function<void()> descarga_fallida;
    std::function<void()> instalador_abierto;  // the program ends so that the installer can replace it
  };
  Actualizacion(CanalUI &canal, const Ajustes &ajustes, Avisos avisos);

  // Each starts a worker that runs `trabajo`: the window's named operation, which runs the body.
  void verificar_en_segundo_plano(std::function<void()> trabajo);
  void comprobar();  // the check's worker body
  // The offer being shown; empty while none is.
  void recordar_oferta(double version, const QString &url);
  const std::optional<QString> &url_pendiente() const { return url_update_pendiente_; }
  // Downloads the offered installer on a worker; the caller has checked that there is an offer.
  void iniciar_descarga(std::function<void()> trabajo);
  void descargar_e_instalar();  // the download's worker body

 private:
  CanalUI &canal_;
  const Ajustes &ajustes_;
  const Avisos avisos_;
  std::optional<QString> url_update_pendiente_;
  double version_update_pendiente_ = 0.0;  // the version the shown notice offers
  QString url_en_descarga_;                // handed to the download when it starts
  double version_en_descarga_ = 0.0;
};
