// The one way the program starts a child: what it hands the child, what it reads back, and how a
// child (with all it started) is ended.
#include <QtGlobal>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "ayuda.h"
#include "platform/programas.h"

class PruebaProgramas : public QObject {
  Q_OBJECT

 private slots:
  // What the child gets: the arguments as given, no input, only the three standard descriptors
  // (not one the program left open without close-on-exec), default signal handling.
  void lo_que_recibe_la_hija() {
#ifdef Q_OS_WIN
    QSKIP("reads what the child got from /proc with a shell; Windows' children are checked by scripts/windows/prueba");
#else
    const int suelto = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    QVERIFY(suelto > 2);
    ::signal(SIGPIPE, SIG_IGN);
    const ResultadoPrograma r = ejecutar(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf '%s|' \"$@\"; echo; cat; ls /proc/$$/fd; grep SigIgn /proc/$$/status; echo error >&2; "
                        "exit 3"),
         QStringLiteral("sh"), QStringLiteral("a b"), QStringLiteral("-- ñ")});
    ::signal(SIGPIPE, SIG_DFL);
    ::close(suelto);
    QVERIFY(r.iniciado);
    QVERIFY(!r.interrumpido);
    QCOMPARE(r.codigo, 3);
    QCOMPARE(r.salida, QByteArray("a b|-- ñ|\n0\n1\n2\nSigIgn:\t0000000000000000\n"));
    QCOMPARE(r.errores, QByteArray("error\n"));
    QCOMPARE(r.mensaje, QStringLiteral("error"));
#endif
  }

  // Nothing is started: a missing or unusable program, and a request cancelled before the start
  // (a worker that goes on after the close starts no child of its own).
  void lo_que_no_se_puede_iniciar_data() {
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QString>("mensaje");
    QTest::newRow("no está en el PATH") << "no-existe-en-ninguna-parte" << "no se pudo iniciar ";
    QTest::newRow("ruta que no existe") << "/no/existe/programa" << "no se pudo iniciar ";
    QTest::newRow("no es ejecutable") << "sin-permiso" << "no se pudo iniciar ";
    QTest::newRow("cancelado antes de empezar") << "cancelado" << "";
  }
  void lo_que_no_se_puede_iniciar() {
    QFETCH(QString, programa);
    QFETCH(QString, mensaje);
    if (programa == QLatin1String("sin-permiso"))
      SOLO_POSIX("Windows has no execute permission: a file named .exe runs whatever its mode");
    QTemporaryDir dir;
    const QString huella = dir.filePath(QStringLiteral("empezado"));
    OpcionesPrograma op;
    if (programa == QLatin1String("sin-permiso") || programa == QLatin1String("cancelado")) {
      const bool cancelado = programa == QLatin1String("cancelado");
      programa = dir.filePath(programa);
      QFile f(programa);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("#!/bin/sh\ntouch '" + huella.toUtf8() + "'\n");
      if (cancelado) {
        QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
        op.cancelado = [] { return true; };
      }
    }
    const ResultadoPrograma r = ejecutar(programa, {}, op);
    QVERIFY(!r.iniciado);
    const QString esperado = mensaje.isEmpty() ? programa + QStringLiteral(" se detuvo al cerrar la ventana")
                                               : mensaje + programa;
    QVERIFY2(r.mensaje.startsWith(esperado), qPrintable(r.mensaje));
    QVERIFY(!QFile::exists(huella));
  }

  // Each way of ending a child ends it, with everything its group started, even what ignores the
  // request to end, and soon.
  void terminar_data() {
    QTest::addColumn<QString>("motivo");
    QTest::newRow("cancelado") << "se detuvo al cerrar la ventana";
    QTest::newRow("límite de tiempo") << "no terminó en 1 s";
    QTest::newRow("demasiada salida") << "escribió más de 1 MiB";
  }
  void terminar() {
    QFETCH(QString, motivo);
    QTemporaryDir dir;
    const QString pid_nieto = dir.filePath(QStringLiteral("nieto"));
    const ProcesoAnotado nieto(pid_nieto);  // whatever the outcome, nothing of this test keeps running
    OpcionesPrograma op;
    op.grupo_propio = true;
    QElapsedTimer reloj;
    reloj.start();
    if (motivo.startsWith(u"se detuvo"))
      op.cancelado = [&] { return reloj.elapsed() > 500; };
    else if (motivo.startsWith(u"no terminó"))
      op.limite_s = 1;
    else
      op.max_salida = qint64(1) << 20;
    bool recibido = false;
    op.al_recibir = [&] { recibido = true; };
#ifdef Q_OS_WIN
    ProgramasDePrueba programas;
    Sustituto como;
    como.nieto = pid_nieto;
    if (motivo.startsWith(u"escribió"))
      como.repetir = QStringLiteral("y");
    else
      como.salida = QStringLiteral("listo");
    como.colgar = true;
    programas.sustituto(QStringLiteral("hija"), como);
    const QString programa = QStringLiteral("hija");
    const QStringList argumentos;
#else
    const QString salida = motivo.startsWith(u"escribió") ? QStringLiteral("yes") : QStringLiteral("echo listo");
    const QString programa = QStringLiteral("sh");
    const QStringList argumentos{QStringLiteral("-c"),
                                 QStringLiteral("( trap '' TERM; while :; do sleep 0.05; done ) & echo $! > '") +
                                     pid_nieto + QStringLiteral("'; trap '' TERM; ") + salida +
                                     QStringLiteral("; while :; do sleep 0.05; done")};
#endif
    const ResultadoPrograma r = ejecutar(programa, argumentos, op);
    QVERIFY(r.iniciado);
    QVERIFY(r.interrumpido);
    QCOMPARE(r.mensaje, programa + QLatin1Char(' ') + motivo);
    QVERIFY(recibido);
    QVERIFY2(reloj.elapsed() < 5000, qPrintable(QString::number(reloj.elapsed())));
    QVERIFY(nieto.pid() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!proceso_vivo(nieto.pid()), 2000);
  }

  // The three steps a caller can take on its own: a started child read while it runs, then ended
  // with all its group (what it wrote before the end still read); or the handle dropped, which
  // ends the same. A child on Windows gets no request to end, only the end: it writes nothing more
  // and did not exit by itself.
  void iniciar_leer_terminar_data() {
    QTest::addColumn<bool>("soltada");
    QTest::newRow("terminada") << false;
    QTest::newRow("soltada") << true;
  }
  void iniciar_leer_terminar() {
    QFETCH(bool, soltada);
    QTemporaryDir dir;
    const QString pid_nieto = dir.filePath(QStringLiteral("nieto"));
    const ProcesoAnotado nieto(pid_nieto);
    OpcionesPrograma op;
    op.grupo_propio = true;
    QString mensaje;
    ResultadoPrograma r;
#ifdef Q_OS_WIN
    ProgramasDePrueba programas;
    Sustituto como;
    como.nieto = pid_nieto;
    como.salida = QStringLiteral("listo");
    como.colgar = true;
    programas.sustituto(QStringLiteral("hija"), como);
    const QString programa = QStringLiteral("hija");
    const QStringList argumentos;
    const int codigo = -1;
    const QByteArray salida_final("listo\r\n");
    const QByteArray listo("listo\r\n");
#else
    const QString programa = QStringLiteral("sh");
    const QStringList argumentos{QStringLiteral("-c"),
                                 QStringLiteral("( trap '' TERM; while :; do sleep 0.05; done ) & echo $! > '") +
                                     pid_nieto +
                                     QStringLiteral("'; trap 'echo fin; exit 0' TERM; echo listo; "
                                                    "while :; do sleep 0.05; done")};
    const int codigo = 0;
    const QByteArray salida_final("listo\nfin\n");
    const QByteArray listo("listo\n");
#endif
    {
      HijaEnMarcha hija = iniciar_programa(programa, argumentos, op, &mensaje);
      QVERIFY2(hija.en_marcha(), qPrintable(mensaje));
      QTRY_VERIFY_WITH_TIMEOUT((hija.leer_disponible(r), r.salida == listo), 5000);
      QVERIFY(!hija.ha_terminado());
      QTRY_VERIFY_WITH_TIMEOUT(proceso_vivo(nieto.pid()), 5000);
      if (!soltada) {
        QCOMPARE(terminar_programa(hija), codigo);
        QVERIFY(!hija.en_marcha());
        hija.leer_disponible(r);
        QCOMPARE(r.salida, salida_final);
      }
    }
    QVERIFY(nieto.pid() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!proceso_vivo(nieto.pid()), 2000);
  }

  // Started by its descriptor, the file opened is the one that runs, whatever its name leads to by
  // then; the name given is only its argv[0].
  void el_archivo_abierto_es_el_que_corre() {
#ifdef Q_OS_WIN
    QSKIP("a child started by its O_PATH descriptor (execveat) is Linux's: Windows starts the checked name");
#else
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("programa"));
    auto escribir = [](const QString &r, const QByteArray &cuerpo) {
      QFile f(r);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("#!/bin/sh\n" + cuerpo + "\n");
      f.close();
      QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    escribir(ruta, "echo abierto \"$@\"");
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_PATH | O_CLOEXEC);
    QVERIFY(fd >= 0);
    escribir(ruta + QStringLiteral(".otro"), "echo otro");
    QVERIFY(::rename(QFile::encodeName(ruta + QStringLiteral(".otro")).constData(),
                     QFile::encodeName(ruta).constData()) == 0);
    OpcionesPrograma op;
    op.descriptor = fd;
    const ResultadoPrograma r = ejecutar(ruta, {QStringLiteral("a b")}, op);
    QCOMPARE(ejecutar(ruta, {}).salida, QByteArray("otro\n"));
    ::close(fd);
    QVERIFY2(r.iniciado, qPrintable(r.mensaje));
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida, QByteArray("abierto a b\n"));
#endif
  }

  // A child's output after it has ended is all read, even while a grandchild still holds the pipe.
  void salida_completa_con_un_nieto_que_sigue() {
#ifdef Q_OS_WIN
    // 20,000 lines of eight characters, each ended by "\r\n": 200,000 bytes.
    QTemporaryDir dir;
    const QString pid_nieto = dir.filePath(QStringLiteral("nieto"));
    const ProcesoAnotado nieto(pid_nieto);
    ProgramasDePrueba programas;
    Sustituto como;
    como.nieto = pid_nieto;
    como.nieto_ms = 3000;
    como.salida = QString(QStringLiteral("00000000\n")).repeated(20000);
    como.salida.chop(1);
    programas.sustituto(QStringLiteral("hija"), como);
    const QString programa = QStringLiteral("hija");
    const QStringList argumentos;
#else
    const QString programa = QStringLiteral("sh");
    const QStringList argumentos{QStringLiteral("-c"), QStringLiteral("sleep 3 & head -c 200000 /dev/zero")};
#endif
    QElapsedTimer reloj;
    reloj.start();
    const ResultadoPrograma r = ejecutar(programa, argumentos);
    QCOMPARE(r.codigo, 0);
    QCOMPARE(r.salida.size(), 200000);
    QVERIFY2(reloj.elapsed() < 2500, qPrintable(QString::number(reloj.elapsed())));
#ifdef Q_OS_WIN
    QVERIFY(nieto.pid() > 0);
#endif
  }
};

ONDAVOX_QTEST_GUILESS_MAIN(PruebaProgramas)
#include "test_programas.moc"
