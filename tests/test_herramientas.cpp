#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include "ayuda.h"
#include "platform/extractor.h"

namespace {

const QString YTDLP_ACTUAL = QStringLiteral(ONDAVOX_FIXTURES "/yt-dlp");

// Debian's python3, named in full: a test PATH holds only stand-ins, and /usr/bin has a node.
QString python() {
  const QString debian = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
  return debian.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : debian;
}

// A yt-dlp that writes each call's arguments to `registro`, then runs `real`.
QByteArray envoltorio(const QString &registro, const QString &real) {
  return "printf '%s\\n' @@llamada \"$@\" >> '" + registro.toUtf8() + "'\nexec '" + real.toUtf8() + "' \"$@\"";
}
QByteArray envoltorio_python(const QString &registro, const QString &zipapp) {
  return "printf '%s\\n' @@llamada \"$@\" >> '" + registro.toUtf8() + "'\nexec '" + python().toUtf8() + "' '" +
         zipapp.toUtf8() + "' \"$@\"";
}

// The argument list of each recorded call that was not a --version question.
QList<QStringList> llamadas(const QString &registro) {
  QFile f(registro);
  f.open(QIODevice::ReadOnly);
  QList<QStringList> todas;
  for (const QString &linea : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
    if (linea == QLatin1String("@@llamada"))
      todas.append(QStringList());
    else if (!todas.isEmpty() && !linea.isEmpty())
      todas.last().append(linea);
  }
  todas.removeIf([](const QStringList &a) { return a == QStringList{QStringLiteral("--version")}; });
  return todas;
}

QStringList antes_de_opciones(const QStringList &argumentos) {
  const qsizetype i = argumentos.indexOf(QStringLiteral("--flat-playlist"));
  return i < 0 ? argumentos : argumentos.mid(0, i);
}

}  // namespace

class PruebaHerramientas : public QObject {
  Q_OBJECT

 private slots:
  void fecha_de_version_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QDate>("fecha");
    QTest::newRow("publicada") << "2026.08.19" << QDate(2026, 8, 19);
    QTest::newRow("debian") << "2023.03.04\n" << QDate(2023, 3, 4);
    QTest::newRow("nocturna") << "2025.11.12.232151" << QDate(2025, 11, 12);
    QTest::newRow("vacía") << "" << QDate();
    QTest::newRow("con nombre delante") << "yt-dlp 2026.08.19" << QDate();
    QTest::newRow("mes imposible") << "2026.13.01" << QDate();
    QTest::newRow("mensaje de error") << "Traceback (most recent call last):" << QDate();
  }
  void fecha_de_version() {
    QFETCH(QString, texto);
    QFETCH(QDate, fecha);
    const auto d = ::fecha_de_version(texto);
    QCOMPARE(d.has_value(), fecha.isValid());
    if (d) QCOMPARE(*d, fecha);
  }

  void version_mayor_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("mayor");  // -1: none
    QTest::newRow("node 20") << "v20.1.0" << 20;
    QTest::newRow("node 18") << "v18.19.0" << 18;
    QTest::newRow("deno") << "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)" << 2;
    QTest::newRow("deno 1") << "deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)" << 1;
    QTest::newRow("nada") << "" << -1;
    QTest::newRow("sin número") << "command not found" << -1;
  }
  void version_mayor() {
    QFETCH(QString, texto);
    QFETCH(int, mayor);
    const auto m = ::version_mayor(texto);
    QCOMPARE(m ? *m : -1, mayor);
  }

  void opciones_runtime_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("deno_gestionado");
    QTest::addColumn<bool>("deno_en_path");
    QTest::addColumn<int>("node");  // -1: none
    QTest::addColumn<QStringList>("opciones");
    QTest::addColumn<bool>("utilizable");
    const QStringList nada;
    const QStringList con_node{"--js-runtimes", "node"};
    const QStringList con_deno{"--js-runtimes", "deno:/h/deno"};
    QTest::newRow("deno propio primero") << "2026.08.19"
                                         << "/h/deno" << true << 20 << con_deno << true;
    QTest::newRow("deno del path: lo de yt-dlp") << "2026.08.19"
                                                 << "" << true << 20 << nada << true;
    QTest::newRow("node 20") << "2026.08.19"
                             << "" << false << 20 << con_node << true;
    QTest::newRow("node 22") << "2025.11.12"
                             << "" << false << 22 << con_node << true;
    QTest::newRow("node 18 no sirve") << "2026.08.19"
                                      << "" << false << 18 << nada << false;
    QTest::newRow("ninguno") << "2026.08.19"
                             << "" << false << -1 << nada << false;
    QTest::newRow("yt-dlp viejo, deno propio") << "2023.03.04"
                                               << "/h/deno" << false << -1 << nada << true;
    QTest::newRow("yt-dlp viejo, node 20") << "2023.03.04"
                                           << "" << false << 20 << nada << true;
    QTest::newRow("un día antes") << "2025.11.11"
                                  << "" << false << 20 << nada << true;
    QTest::newRow("yt-dlp sin versión") << ""
                                        << "/h/deno" << false << -1 << nada << true;
  }
  void opciones_runtime() {
    QFETCH(QString, version);
    QFETCH(QString, deno_gestionado);
    QFETCH(bool, deno_en_path);
    QFETCH(int, node);
    RuntimesVistos v;
    v.deno_gestionado = deno_gestionado;
    v.deno_en_path = deno_en_path;
    if (node >= 0) v.node_mayor = node;
    QTEST(::opciones_runtime(::fecha_de_version(version), v), "opciones");
    QTEST(hay_runtime_utilizable(v), "utilizable");
  }

  // The real extractors against a loopback feed, with stand-in runtimes on a PATH of their own.
  void runtime_del_path_data() {
    QTest::addColumn<bool>("actual");  // the current yt-dlp, else Debian's
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("deno");
    QTest::addColumn<QStringList>("opciones");
    const QStringList con_node{"--js-runtimes", "node"};
    QTest::newRow("node 20") << true << QByteArray("v20.1.0") << false << con_node;
    QTest::newRow("node 18") << true << QByteArray("v18.19.0") << false << QStringList();
    QTest::newRow("deno en el path") << true << QByteArray("v20.1.0") << true << QStringList();
    QTest::newRow("sin runtime") << true << QByteArray() << false << QStringList();
    QTest::newRow("yt-dlp de debian") << false << QByteArray("v20.1.0") << false << QStringList();
  }
  void runtime_del_path() {
    QFETCH(bool, actual);
    QFETCH(QByteArray, node);
    QFETCH(bool, deno);
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("v.mp3"));
    SitioDeVideo sitio(trabajo.ruta("v.mp3"));
    sitio.lista("/lista.rss", {{"Artista - Uno", "a1"}, {"Artista - Dos", "a2"}});
    sitio.iniciar();
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (!actual) QVERIFY2(!debian.isEmpty(), "Debian's yt-dlp is part of the setup");
    ProgramasDePrueba programas;
    const QString registro = trabajo.ruta("llamadas.txt");
    programas.guion("yt-dlp", actual ? envoltorio_python(registro, YTDLP_ACTUAL) : envoltorio(registro, debian));
    if (!node.isEmpty()) programas.guion("node", "echo " + node);
    if (deno) programas.guion("deno", "echo 'deno 2.1.4 (stable)'");
    programas.solo_estos();

    const ExtractorElegido e = extractor_elegido();
    QVERIFY(!e.gestionado);
    QCOMPARE(e.version, actual ? QStringLiteral("2026.08.19") : QStringLiteral("2023.03.04"));
    QString error;
    const auto registro_json = listar_enlace(sitio.servidor.url("/lista.rss"), &error);
    QVERIFY2(registro_json.has_value(), qPrintable(error));
    QCOMPARE(registro_json->value("entries").toArray().size(), 2);
    const QList<QStringList> hechas = llamadas(registro);
    QCOMPARE(hechas.size(), 1);
    QTEST(antes_de_opciones(hechas[0]), "opciones");
    QCOMPARE(hechas[0].mid(hechas[0].size() - 2), QStringList({"--", sitio.servidor.url("/lista.rss")}));
  }

  // The tools folder's copy runs when it answers --version, and its deno is named in full.
  void copia_gestionada_elegida() {
    DirectorioDeTrabajo trabajo;
    ProgramasDePrueba programas;
    const QString registro = trabajo.ruta("llamadas.txt");
    programas.guion("yt-dlp", "echo 2023.03.04");
    programas.guion("node", "echo v20.1.0");
    programas.solo_estos();
    QDir carpeta(carpeta_herramientas());
    QVERIFY(carpeta.mkpath("."));
    auto guion = [&](const QString &nombre, const QByteArray &cuerpo) {
      QFile f(carpeta.filePath(nombre));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("#!/bin/sh\n" + cuerpo + "\n");
      f.close();
      QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    guion("yt-dlp", envoltorio_python(registro, YTDLP_ACTUAL));
    guion("deno", "echo 'deno 2.1.4 (stable)'");
    releer_extractor();
    ExtractorElegido e = extractor_elegido();
    QVERIFY(e.gestionado);
    QCOMPARE(e.programa, carpeta.filePath("yt-dlp"));
    QCOMPARE(e.opciones, QStringList({"--js-runtimes", "deno:" + carpeta.filePath("deno")}));

    // A copy that no longer answers gives way to the search path's.
    guion("yt-dlp", "exit 3");
    releer_extractor();
    e = extractor_elegido();
    QVERIFY(!e.gestionado);
    QCOMPARE(e.programa, QStringLiteral("yt-dlp"));
    QCOMPARE(e.version, QStringLiteral("2023.03.04"));
    QVERIFY(e.opciones.isEmpty());
    QVERIFY(carpeta.removeRecursively());
    releer_extractor();
  }
};

QTEST_MAIN(PruebaHerramientas)
#include "test_herramientas.moc"
