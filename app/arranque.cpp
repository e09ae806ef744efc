#include "app/arranque.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

#include "app/mi_app.h"
#include "platform/consola.h"
#include "tools/herramientas.h"

namespace {

const QCommandLineOption OPCION_AYUDA({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Muestra esta ayuda y termina."));
const QCommandLineOption OPCION_VERSION(
    {QStringLiteral("v"), QStringLiteral("version")},
    QStringLiteral("Muestra la versión del programa, de yt-dlp y del runtime de JavaScript, con sus rutas."));
const QCommandLineOption OPCION_HERRAMIENTAS(
    QStringLiteral("herramientas"),
    QStringLiteral("Pone al día yt-dlp y el runtime de JavaScript en primer plano, sin ventana; termina con 0 "
                   "cuando quedan listos y 1 si no."));

// The options QGuiApplication and QApplication take for themselves, with and without a value.
const char *const OPCIONES_QT_CON_VALOR[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display",   "geometry",      "name",
    "style",       "stylesheet",         "dialogs",       "fontengine"};
const char *const OPCIONES_QT_SIN_VALOR[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void preparar(QCommandLineParser &p) {
  p.setApplicationDescription(
      QStringLiteral("ondavox: pega un enlace de YouTube (vídeo o lista) o escanea una carpeta de MP3; cada pista se "
                     "descarga, se recortan sus silencios, se etiqueta y se guarda como «Artista - Título - "
                     "Álbum.mp3».\nSin opciones abre la ventana. Acepta también las opciones propias de Qt "
                     "(-platform, -style, -display...)."));
  // Qt's own options are single-dash words: "-platform" is one option, not six letters.
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  p.addOption(OPCION_AYUDA);
  p.addOption(OPCION_VERSION);
  p.addOption(OPCION_HERRAMIENTAS);
  p.addPositionalArgument(QStringLiteral("enlaces"),
                          QStringLiteral("Enlaces http(s) que analizar y carpetas que escanear, uno tras otro, en la "
                                         "ventana ya abierta o en una nueva."),
                          QStringLiteral("[ENLACE|CARPETA...]"));
  for (const char *nombre : OPCIONES_QT_CON_VALOR) {
    QCommandLineOption o(QString::fromLatin1(nombre), QString(), QStringLiteral("valor"));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOption(o);
  }
  for (const char *nombre : OPCIONES_QT_SIN_VALOR) {
    QCommandLineOption o(QString::fromLatin1(nombre));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOption(o);
  }
}

// The first word of the command line that names neither a link nor a folder; empty when all do.
std::optional<QString> palabra_ajena(const QStringList &palabras, std::vector<Soltado> *pedidos) {
  std::vector<Soltado> nombrados;
  for (const QString &palabra : palabras) {
    const Soltado s = que_se_nombra(palabra);
    if (s.tipo == TipoSoltado::nada) return palabra;
    nombrados.push_back(s);
  }
  if (pedidos) *pedidos = std::move(nombrados);
  return std::nullopt;
}
}  // namespace

OrdenPrograma leer_linea_de_ordenes(const QStringList &argumentos, std::vector<Soltado> *pedidos) {
  QCommandLineParser p;
  preparar(p);
  if (!p.parse(argumentos)) return OrdenPrograma::error;
  // Beside options, the words are the links and folders the window takes, as many as one request
  // to an open window can hold; any other word is as wrong as an unknown option.
  std::vector<Soltado> nombrados;
  if (palabra_ajena(p.positionalArguments(), &nombrados) || texto_de_pedido(nombrados).size() > MAX_PEDIDO)
    return OrdenPrograma::error;
  if (p.isSet(OPCION_AYUDA)) return OrdenPrograma::ayuda;
  if (p.isSet(OPCION_HERRAMIENTAS)) return OrdenPrograma::herramientas;
  if (p.isSet(OPCION_VERSION)) return OrdenPrograma::version;
  if (pedidos) *pedidos = std::move(nombrados);
  return OrdenPrograma::ventana;
}

int atender_en_terminal(OrdenPrograma orden, const QStringList &argumentos) {
  switch (orden) {
    case OrdenPrograma::herramientas: return orden_herramientas(Ajustes());
    case OrdenPrograma::version: return orden_version();
    case OrdenPrograma::ayuda:
    case OrdenPrograma::error:
    case OrdenPrograma::ventana: break;
  }
  QCommandLineParser p;
  preparar(p);
  // Parsed again here, with Qt's translation loaded, so that its messages come in Spanish.
  const bool leida = p.parse(argumentos);
  if (orden != OrdenPrograma::error) {
    escribir_en_consola(stdout, p.helpText());
    return 0;
  }
  const auto ajena = leida ? palabra_ajena(p.positionalArguments(), nullptr) : std::nullopt;
  const QString motivo =
      !leida  ? p.errorText()
      : ajena ? QStringLiteral("Argumento inesperado «%1».").arg(*ajena)
              : QStringLiteral("Demasiados enlaces y carpetas a la vez (%1 bytes como máximo).").arg(MAX_PEDIDO);
  escribir_en_consola(stderr, QStringLiteral("ondavox: ") + motivo + QStringLiteral("\n\n") + p.helpText());
  return 2;
}

namespace {
// The words Qt's Spanish catalogue leaves out: what the folder chooser's type column says.
class TraduccionComplementaria : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char *contexto, const char *fuente, const char *, int) const override {
    if (qstrcmp(contexto, "QAbstractFileIconProvider") != 0) return {};
    static const char *const palabras[][2] = {
        {"Folder", "Carpeta"}, {"Drive", "Unidad"}, {"Shortcut", "Acceso directo"}, {"Unknown", "Desconocido"}};
    for (const auto &p : palabras)
      if (qstrcmp(fuente, p[0]) == 0) return QString::fromUtf8(p[1]);
    return {};
  }
};
}  // namespace

bool cargar_traduccion_de_qt() {
  // The program speaks Spanish whatever the system's language: so do Qt's own dialogs and menus.
  auto *traduccion = new QTranslator(QCoreApplication::instance());
  if (traduccion->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(traduccion)) {
    QCoreApplication::installTranslator(new TraduccionComplementaria(QCoreApplication::instance()));
    return true;
  }
  delete traduccion;
  return false;
}

int correr_ventana(AppDescargas &ventana) {
  ventana.mostrar_en_pantalla();
  const int codigo = QApplication::exec();
  // Workers learn that the loop has ended; the window outlives every one of them.
  ventana.canal_ui().cerrar();
  ventana.canal_ui().esperar_trabajadores();
  return codigo;
}
