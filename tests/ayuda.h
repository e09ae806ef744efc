#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ajustes.h"

class QWidget;
class QPushButton;

namespace httplib {
class Server;
}

// The home folder (and XDG data, cache, config, state and runtime folders beneath it) of this test
// process; the programs it starts inherit them.
QString hogar_de_prueba();

// Settings that never leave the machine: every address is a closed port on loopback.
Ajustes ajustes_de_prueba();

// A temporary folder that is the working directory for the test's lifetime.
class DirectorioDeTrabajo {
 public:
  DirectorioDeTrabajo();
  ~DirectorioDeTrabajo();
  QString ruta(const QString &nombre = QString()) const;

 private:
  QTemporaryDir dir_;
  QString anterior_;
};

// A folder of stand-in programs placed first on PATH; restores PATH when destroyed.
class ProgramasDePrueba {
 public:
  ProgramasDePrueba();
  ~ProgramasDePrueba();
  // A shell script named `nombre` with the given body.
  void guion(const QString &nombre, const QByteArray &cuerpo);
  // A stand-in xdg-open that appends each argument it gets to a record file.
  void abridor();
  QStringList abiertos() const;
  // PATH limited to this folder plus `extra` (to make a real program vanish).
  void solo_estos(const QStringList &extra = {});
  QString carpeta() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray path_anterior_;
};

// A cpp-httplib server on 127.0.0.1 with a port the system chose, run on its own thread.
class ServidorPrueba {
 public:
  ServidorPrueba();
  ~ServidorPrueba();
  httplib::Server &srv() { return *srv_; }
  void iniciar();
  QString url(const QString &camino) const;
  int puerto() const { return puerto_; }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::thread hilo_;
  int puerto_ = 0;
};

// A stand-in video site on loopback serving one recording: "/<id>.mp3" is a direct media link
// (a single video) and each feed added with lista() is an RSS playlist of such links.
class SitioDeVideo {
 public:
  explicit SitioDeVideo(const QString &mp3);
  void lista(const std::string &camino, const std::vector<std::pair<std::string, std::string>> &titulos_e_ids);
  void iniciar() { servidor.iniciar(); }

 private:
  std::string audio_;

 public:
  // Declared last, so destroyed first: its threads stop before the recording they serve goes.
  ServidorPrueba servidor;
};

// The background colour a button paints, sampled where its text cannot reach.
QColor color_pintado(QWidget *w);

// Finds the window's button with exactly this text.
QPushButton *boton_con_texto(QWidget *raiz, const QString &texto);

// Writes a whole file (the test fails if it cannot); reads one, "<ausente>" when it cannot.
void escribir_archivo(const QString &ruta, const QByteArray &bytes);
QByteArray leer_archivo(const QString &ruta);

// Audio made for the test with the real ffmpeg, with no tag at all.
void crear_audio(const QString &ruta, const QString &filtro = QStringLiteral("sine=frequency=440:duration=0.5"));
// Silence, a tone, silence: what the finishing step must trim.
void crear_audio_con_silencios(const QString &ruta, double silencio_s, double tono_s);
void etiquetar_v2(const QString &ruta, const QString &artista, const QString &titulo, const QString &album);
void etiquetar_v1(const QString &ruta, const QString &artista, const QString &titulo, const QString &album);
void etiquetar_comentario(const QString &ruta, const QString &comentario);
double duracion_s(const QString &ruta);  // ffprobe

// Captures what this process writes on standard output while it lives.
class CapturaConsola {
 public:
  CapturaConsola();
  ~CapturaConsola();
  QString texto();

 private:
  QTemporaryDir dir_;
  int anterior_ = -1;
};
