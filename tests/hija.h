#pragma once
// The real program as a child process of a test: this test program started again with
// "--ventana", running what main() runs, with test settings.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The child's body, for a test program's main() when its first argument is "--ventana": the one
// instance and the clean-up of leftovers as main() does them, then the real window with test
// settings, brought into one state:
//   escaneo (dato: a folder), analisis (dato: a link), proceso (dato: link|title|link|title...),
//   local (dato: path|path...), minimizada (starts minimized; writes "lista" once its loop runs
//   and "restaurada" once it is no longer minimized), mostrada (writes "mostrada" once its loop
//   runs, the window shown), filas (writes "lista" once its loop runs and "fila: TITLE" for each
//   row the table gains), or anything else for none. Past the test's own arguments come the links
//   and folders of a command line, which it hands on as main does.
// It closes itself when the file `aviso` appears, writing "cerrada" on the console just before.
// Its clock (Reloj) is a test's, which Hija::adelantar_reloj moves on.
int ventana_hija(int argc, char **argv);

// The child process seen from the test: started, told to close, measured.
class Hija {
 public:
  void iniciar(const QString &escenario, const QString &url_catalogo, const QString &url_version, const QString &dato,
               const QString &carpeta_trabajo = QString(),
               const QProcessEnvironment &entorno = QProcessEnvironment::systemEnvironment(),
               const QStringList &nombrados = {});
  // Waits until the child has written `texto` on its console (or has ended); true once it has.
  bool esperar_salida(const QByteArray &texto, int ms = 30000);
  // Asks the window to close and waits until it has; true once it said so.
  bool pedir_cierre();
  // Waits until the window's workers have learnt of the close (its loop has ended), the moment
  // their time after the close counts from; true once they have.
  bool esperar_cierre_del_canal(int ms = 30000);
  // The milliseconds from the start, or from the close once asked for, to the end of the process;
  // -1 if it has not ended in 60 s.
  qint64 esperar_fin();
  // Moves the child's clock `ms` on (within 20 ms).
  void adelantar_reloj(qint64 ms);
  bool sigue_viva() const { return p_.state() != QProcess::NotRunning; }
  QByteArray salida() const { return salida_; }
  int codigo() const { return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1; }
  qint64 pid() const { return p_.processId(); }
  // Ends the program at once, as a crash or a kill from outside would.
  void matar();
  ~Hija();

 private:
  QTemporaryDir dir_;
  QString aviso_;
  qint64 adelanto_ = 0;
  QProcess p_;
  QByteArray salida_;
  QElapsedTimer reloj_;
};
