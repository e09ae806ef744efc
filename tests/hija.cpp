#include "hija.h"

#ifndef Q_OS_WIN
#include <signal.h>
#endif

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/arranque.h"
#include "app/instancia.h"
#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "platform/bus_sesion.h"
#include "platform/en_curso.h"
#include "platform/sistema.h"

namespace {
void decir(const char *linea) {
  std::fputs(linea, stdout);
  std::fflush(stdout);
}

// The child's clock, moved on to what the test last wrote in `archivo`. Read on a thread of its
// own: once the window has closed, the UI thread waits for the workers and runs no timer.
class RelojDeLaHija {
 public:
  explicit RelojDeLaHija(QString archivo)
      : hilo_([this, archivo = std::move(archivo)] {
          while (!fin_) {
            if (QFile f(archivo); f.open(QIODevice::ReadOnly))
              if (const qint64 total = f.readAll().toLongLong(); total > reloj_.adelanto())
                reloj_.avanzar(total - reloj_.adelanto());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~RelojDeLaHija() {
    fin_ = true;
    hilo_.join();
  }
  RelojDeLaHija(const RelojDeLaHija &) = delete;
  RelojDeLaHija &operator=(const RelojDeLaHija &) = delete;

 private:
  RelojDePrueba reloj_;
  std::atomic<bool> fin_{false};
  std::thread hilo_;  // last: it starts once the rest is made
};

// Makes the file `marca` once the window's channel has taken its close, the moment from which the
// workers count their time after it.
class MarcaDelCierre {
 public:
  MarcaDelCierre(const CanalUI &canal, QString marca)
      : hilo_([this, &canal, marca = std::move(marca)] {
          while (!fin_ && !canal.tiempo_desde_el_cierre()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (!fin_) QFile(marca).open(QIODevice::WriteOnly);
        }) {}
  ~MarcaDelCierre() {
    fin_ = true;
    hilo_.join();
  }
  MarcaDelCierre(const MarcaDelCierre &) = delete;
  MarcaDelCierre &operator=(const MarcaDelCierre &) = delete;

 private:
  std::atomic<bool> fin_{false};
  std::thread hilo_;  // last: it starts once the rest is made
};
}  // namespace

int ventana_hija(int argc, char **argv) {
  descartar_bus_mudo();
  QApplication app(argc, argv);
  const QStringList args = argumentos_del_programa(argc, argv);
  if (args.size() < 7) return 2;
  // Past the test's own words, the links and folders of a command line, read as main reads them.
  std::vector<Soltado> pedidos;
  if (leer_linea_de_ordenes(QStringList{args[0]} + args.mid(7), &pedidos) != OrdenPrograma::ventana) return 2;
  if (const auto fin = tomar_instancia_unica(pedidos)) return *fin;
  limpiar_restos_en_curso();
  aplicar_tema();
  const QString escenario = args[2], aviso = args[3], dato = args[6];
  Ajustes a = ajustes_de_prueba();
  a.url_itunes = args[4];
  a.url_version_info = args[5];
  const RelojDeLaHija reloj(aviso + QStringLiteral(".reloj"));  // outlives the window's workers
  AppDescargas v(a);
  const MarcaDelCierre marca(v.canal_ui(), aviso + QStringLiteral(".canal"));
  if (escenario == QLatin1String("minimizada")) v.setWindowState(Qt::WindowMinimized);
  v.atender_pedidos(pedidos);
  QTimer::singleShot(0, &v, [&] {
    if (escenario == QLatin1String("escaneo")) {
      v.elector_de_carpeta() = [dato] { return dato; };
      v.controles().btn_local_add->click();
    } else if (escenario == QLatin1String("analisis")) {
      v.controles().entrada_url->setText(dato);
      v.controles().btn_yt_add->click();
    } else if (escenario == QLatin1String("proceso")) {
      std::vector<ItemTrabajo> lote;
      const QStringList partes = dato.split(QLatin1Char('|'));
      for (int i = 0; i + 1 < partes.size(); i += 2) {
        ItemTrabajo &item = lote.emplace_back();
        item.source = Enlace{partes[i]};
        item.original_title = partes[i + 1];
        item.artist = QStringLiteral("Artista");
        item.title = partes[i + 1];
        item.album = QStringLiteral("Álbum");
        item.status = EstadoItem::pendiente;
      }
      v.agregar_lote_a_mesa(std::move(lote));
      v.controles().btn_procesar_todo->click();
    } else if (escenario == QLatin1String("local")) {
      std::vector<ItemTrabajo> lote;
      for (const QString &ruta : dato.split(QLatin1Char('|'))) {
        ItemTrabajo &item = lote.emplace_back();
        item.source = Archivo{ruta};
        item.original_title = QFileInfo(ruta).fileName();
        item.artist = QStringLiteral("Artista");
        item.title = QFileInfo(ruta).completeBaseName();
        item.status = EstadoItem::sin_datos;
      }
      v.agregar_lote_a_mesa(std::move(lote));
      v.controles().btn_procesar_todo->click();
    } else if (escenario == QLatin1String("minimizada") || escenario == QLatin1String("filas")) {
      decir("lista\n");
    } else if (escenario == QLatin1String("mostrada")) {
      decir("mostrada\n");
    }
  });
  QTimer vigia;
  bool restaurada = false;
  size_t filas_dichas = 0;
  QObject::connect(&vigia, &QTimer::timeout, &v, [&] {
    // Every row the table gains, by the title it came with.
    for (; escenario == QLatin1String("filas") && filas_dichas < v.cola_de_trabajo().size(); ++filas_dichas)
      decir(("fila: " + v.cola_de_trabajo()[filas_dichas].original_title + "\n").toUtf8().constData());
    if (escenario == QLatin1String("minimizada") && !restaurada && !(v.windowState() & Qt::WindowMinimized)) {
      restaurada = true;
      decir("restaurada\n");
    }
    if (!QFile::exists(aviso)) return;
    vigia.stop();
    decir("cerrada\n");
    v.close();
  });
  vigia.start(20);
  return correr_ventana(v);
}

void Hija::iniciar(const QString &escenario, const QString &url_catalogo, const QString &url_version,
                   const QString &dato, const QString &carpeta_trabajo, const QProcessEnvironment &entorno,
                   const QStringList &nombrados) {
  aviso_ = dir_.filePath(QStringLiteral("cerrar"));
  p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p_.setProcessEnvironment(entorno);
  if (!carpeta_trabajo.isEmpty()) p_.setWorkingDirectory(carpeta_trabajo);
  reloj_.start();
  p_.start(QCoreApplication::applicationFilePath(),
           QStringList{QStringLiteral("--ventana"), escenario, aviso_, url_catalogo, url_version, dato} + nombrados);
  QVERIFY(p_.waitForStarted());
}

namespace {
// What the child printed; a Windows program ends its lines with "\r\n".
void anadir_salida(QByteArray &salida, QByteArray nuevo) {
#ifdef Q_OS_WIN
  nuevo.replace('\r', QByteArray());
#endif
  salida += nuevo;
}
}  // namespace

bool Hija::esperar_salida(const QByteArray &texto, int ms) {
  QElapsedTimer espera;
  espera.start();
  while (!salida_.contains(texto) && espera.elapsed() < ms && p_.state() != QProcess::NotRunning) {
    p_.waitForReadyRead(20);
    anadir_salida(salida_, p_.readAllStandardOutput());
  }
  anadir_salida(salida_, p_.readAllStandardOutput());
  return salida_.contains(texto);
}

bool Hija::esperar_cierre_del_canal(int ms) {
  QElapsedTimer espera;
  espera.start();
  while (!QFile::exists(aviso_ + QStringLiteral(".canal")) && espera.elapsed() < ms) QTest::qWait(5);
  return QFile::exists(aviso_ + QStringLiteral(".canal"));
}

// Restarts the clock once the child has answered, so `esperar_fin` then measures from the close,
// not from the start.
bool Hija::pedir_cierre() {
  QFile(aviso_).open(QIODevice::WriteOnly);
  const bool cerrada = esperar_salida("cerrada\n");
  reloj_.start();
  return cerrada;
}

qint64 Hija::esperar_fin() {
  // An end already seen counts as now: the figure is then an upper bound.
  if (p_.state() != QProcess::NotRunning && !p_.waitForFinished(60000)) return -1;
  const qint64 ms = reloj_.elapsed();
  anadir_salida(salida_, p_.readAllStandardOutput());
  return ms;
}

void Hija::adelantar_reloj(qint64 ms) {
  adelanto_ += ms;
  // Whole or not at all, for the child reads it at any time. Windows refuses to replace a file
  // another process has open: the child's reading of the last one goes by within a few tries.
  QElapsedTimer espera;
  espera.start();
  for (;;) {
    QSaveFile f(aviso_ + QStringLiteral(".reloj"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(adelanto_));
    if (f.commit()) return;
    QVERIFY2(espera.elapsed() < 2000, qPrintable(f.errorString()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Hija::matar() {
  p_.kill();
  p_.waitForFinished();
}

Hija::~Hija() {
  if (p_.state() != QProcess::NotRunning) {
#ifndef Q_OS_WIN
    ::kill(pid_t(p_.processId()), SIGCONT);  // a stopped child cannot die of its kill until it goes on
#endif
    p_.kill();
    p_.waitForFinished();
  }
}
