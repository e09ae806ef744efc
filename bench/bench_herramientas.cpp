// Start to window shown, without the tools maintenance and with it while everything is current:
// the stamp of today (only the extractor's --version is asked), and an expired stamp (the signed
// list is fetched from a loopback stand-in and checked with gpgv). The maintenance runs on its
// own worker, so the window must come up as fast in every case; the worker's own time is printed
// beside it.
#include <httplib.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "medidas.h"
#include "platform/en_curso.h"
#include "platform/extractor.h"
#include "tools/herramientas.h"

namespace {

QByteArray gpg(const QString &casa, const QStringList &args) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("GNUPGHOME"), casa);
  p.setProcessEnvironment(e);
  p.start(QStringLiteral("gpg"), QStringList{"--batch", "--pinentry-mode", "loopback", "--passphrase", ""} + args);
  p.waitForFinished(60000);
  return p.readAllStandardOutput();
}

void escribir(const QString &ruta, const QByteArray &bytes, bool ejecutable) {
  QFile f(ruta);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  f.close();
  if (ejecutable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct Medida {
  double ventana_ms;
  double trabajo_ms;
};

// One start: the window built and shown, then the wait until every worker has ended. `lista`
// is written as the list of files in progress first, and the start's clean-up is timed with it.
Medida arrancar(const Ajustes &a, const std::function<void()> &lista = {}) {
  releer_extractor();  // a new start reads the extractor's version again
  if (lista) lista();
  QElapsedTimer t;
  t.start();
  if (lista) limpiar_restos_en_curso();
  AppDescargas v(a);
  v.show();
  esperar_respuesta_ui();
  const double ventana = double(t.nsecsElapsed()) / 1e6;
  while (v.canal_ui().trabajadores_vivos() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return {ventana, double(t.nsecsElapsed()) / 1e6};
}

void informe(const char *caso, std::vector<Medida> m) {
  auto mediana = [&](auto campo) {
    std::vector<double> v;
    for (const Medida &x : m) v.push_back(x.*campo);
    std::sort(v.begin(), v.end());
    return std::pair<double, double>(v[v.size() / 2], v.back());
  };
  const auto [vm, vx] = mediana(&Medida::ventana_ms);
  const auto [tm, tx] = mediana(&Medida::trabajo_ms);
  std::printf("%-36s ventana mostrada: mediana %6.1f ms, peor %6.1f ms | trabajadores terminados: mediana %6.1f ms\n",
              caso, vm, vx, tm);
  (void)tx;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  DirectorioDeTrabajo trabajo;
  constexpr int VECES = 15;

  // Everything current: the tools folder's yt-dlp is the published one, and a deno is there.
  QDir carpeta(carpeta_herramientas());
  carpeta.mkpath(QStringLiteral("."));
  const QByteArray ytdlp = "#!/bin/sh\necho 2026.08.19\n";
  escribir(carpeta.filePath(QStringLiteral("yt-dlp")), ytdlp, true);
  escribir(carpeta.filePath(QStringLiteral("deno")), "#!/bin/sh\necho 'deno 2.1.4 (stable)'\n", true);

  QTemporaryDir casa_gpg;
  gpg(casa_gpg.path(), {"--quick-gen-key", "Banco <banco@prueba.invalid>", "ed25519", "sign", "never"});
  const QByteArray clave = gpg(casa_gpg.path(), {"--armor", "--export", "banco@prueba.invalid"});
  const QByteArray sumas = QCryptographicHash::hash(ytdlp, QCryptographicHash::Sha256).toHex() + "  " +
                           ejecutable_ytdlp_para(QSysInfo::currentCpuArchitecture()).toUtf8() + "\n";
  escribir(casa_gpg.filePath(QStringLiteral("SHA2-256SUMS")), sumas, false);
  gpg(casa_gpg.path(),
      {"--local-user", "banco@prueba.invalid", "--detach-sign", "--output",
       casa_gpg.filePath(QStringLiteral("SHA2-256SUMS.sig")), casa_gpg.filePath(QStringLiteral("SHA2-256SUMS"))});
  QFile f(casa_gpg.filePath(QStringLiteral("SHA2-256SUMS.sig")));
  f.open(QIODevice::ReadOnly);
  const std::string firma = f.readAll().toStdString();

  ServidorPrueba servidor;
  servidor.srv().Get("/yt-dlp/SHA2-256SUMS", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(sumas.toStdString(), "text/plain");
  });
  servidor.srv().Get("/yt-dlp/SHA2-256SUMS.sig", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(firma, "application/octet-stream");
  });
  servidor.iniciar();

  Ajustes sin = ajustes_de_prueba();
  Ajustes con = sin;
  con.herramientas = true;
  con.url_ytdlp = servidor.url(QStringLiteral("/yt-dlp/"));
  con.clave_ytdlp = clave;

  arrancar(sin);  // the first window pays for fonts and style once; it is not counted
  arrancar(con);  // a full check that writes today's stamp
  std::vector<Medida> a, b, c;
  for (int i = 0; i < VECES; ++i) {
    a.push_back(arrancar(sin));
    b.push_back(arrancar(con));
    QFile sello(archivo_sello());
    sello.open(QIODevice::ReadWrite);
    sello.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    sello.close();
    c.push_back(arrancar(con));
  }
  // The list a killed run left: 1 MiB of a download's records (a few of its files still there), or
  // a FIFO where the list should be.
  QTemporaryDir descarga;
  QByteArray registros;
  AutorEnCurso muerto = autor_en_curso();
  muerto.inicio += 1;
  for (int i = 0; registros.size() < (qint64(1) << 20) - 400; ++i)
    registros +=
        registro_en_curso(QDir(descarga.path()).filePath(QStringLiteral("temp_download_%1.part").arg(i)), muerto);
  auto grande = [&] {
    for (int i = 0; i < 10000; i += 100)
      escribir(QDir(descarga.path()).filePath(QStringLiteral("temp_download_%1.part").arg(i)), "x", false);
    escribir(archivo_en_curso(), registros, false);
  };
  auto fifo = [&] {
    QFile::remove(archivo_en_curso());
    QFile::remove(archivo_en_curso() + QStringLiteral(".apartado"));
    QProcess::execute(QStringLiteral("mkfifo"), {archivo_en_curso()});
  };
  std::vector<Medida> d, e;
  for (int i = 0; i < VECES; ++i) {
    d.push_back(arrancar(sin, grande));
    e.push_back(arrancar(sin, fifo));
  }
  std::printf("arranque hasta la ventana mostrada, %d veces cada caso (offscreen)\n", VECES);
  informe("sin mantenimiento:", a);
  informe("lista de 1 MiB de registros:", d);
  informe("lista que es un FIFO:", e);
  informe("con mantenimiento, sello de hoy:", b);
  informe("con mantenimiento, revisión firmada:", c);
  QProcess::execute(QStringLiteral("gpgconf"), {"--homedir", casa_gpg.path(), "--kill", "all"});
  return 0;
}
