#pragma once
#include <QByteArray>
#include <QString>
#include <utility>

// The settings file's exact bytes: {"carpeta": "..."} in pure ASCII, no trailing newline.
QByteArray bytes_configuracion(const QString &carpeta);

// The "carpeta" member of a settings file's contents; empty for any bad file.
QString carpeta_de_configuracion(const QByteArray &contenido);

// The destination as the window shows it beside "Cambiar Destino".
QString texto_carpeta(const QString &carpeta);

inline constexpr int LATIDO_MS = 800;
// A settings file holds one path; anything larger is a bad file.
inline constexpr qint64 MAX_CONFIG_BYTES = qint64(1) << 20;

// The destination: the folder chosen, the settings file that remembers it, and whether the button
// that asks for one pulses. The window shows what it holds.
class Destino {
 public:
  explicit Destino(QString archivo_config) : archivo_config_(std::move(archivo_config)) {}
  const QString &carpeta() const { return carpeta_destino_; }
  QString texto() const { return texto_carpeta(carpeta_destino_); }
  void cargar_configuracion();
  void guardar_configuracion() const;
  // A folder the user chose: kept, and the pulse ends; guardar_configuracion remembers it.
  void elegir(const QString &carpeta);

  // The pulse beats only while no folder is chosen. False when it was beating already, or when
  // there is a folder.
  bool empezar_latido();
  bool latido_activo() const { return latido_activo_; }
  bool sigue_latiendo() const { return latido_activo_ && carpeta_destino_.isEmpty(); }
  void parar_latido() { latido_activo_ = false; }

 private:
  const QString archivo_config_;
  QString carpeta_destino_;
  bool latido_activo_ = false;
};
