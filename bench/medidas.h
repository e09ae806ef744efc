#pragma once
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

// Resident memory of this process, in MiB.
inline double memoria_residente_mb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> campos = f.readAll().split(' ');
  return campos.size() > 1 ? campos[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until a zero-delay timer fires: the moment the window answers again.
inline void esperar_respuesta_ui() {
  bool listo = false;
  QTimer::singleShot(0, [&] { listo = true; });
  while (!listo) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Measures the UI thread's lateness: a zero-delay timer re-armed on every firing.
class SondaLatencia : public QObject {
 public:
  SondaLatencia() {
    reloj_.start();
    armar();
  }
  qint64 peor_ms() const { return peor_; }

 private:
  void armar() {
    const qint64 t = reloj_.elapsed();
    QTimer::singleShot(0, this, [this, t] {
      peor_ = std::max(peor_, reloj_.elapsed() - t);
      armar();
    });
  }
  QElapsedTimer reloj_;
  qint64 peor_ = 0;
};

// The same, without keeping the UI thread busy (so that the CPU time measured beside it is the
// work's): a precise timer every 4 ms, and how much later than that each firing came.
class SondaLatenciaLigera : public QObject {
 public:
  SondaLatenciaLigera() {
    reloj_.start();
    temporizador_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&temporizador_, &QTimer::timeout, this, [this] {
      const qint64 ahora = reloj_.elapsed();
      peor_ = std::max(peor_, ahora - ultimo_ - PERIODO_MS);
      ultimo_ = ahora;
    });
    temporizador_.start(PERIODO_MS);
  }
  qint64 peor_ms() const { return peor_; }

 private:
  static constexpr qint64 PERIODO_MS = 4;
  QElapsedTimer reloj_;
  QTimer temporizador_;
  qint64 ultimo_ = 0;
  qint64 peor_ = 0;
};
