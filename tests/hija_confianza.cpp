// What the program makes of the tools folder and the lookup cache it finds, run by the trust
// tests as another user. Usage:
//   hija_confianza uid                    prints the effective user id
//   hija_confianza version                the lines of "ondavox --version"
//   hija_confianza cache URL FILE         looks "Tema" up twice at URL with FILE as the cache and
//                                         prints each answer's artist ("nada" for none)
#include <QCoreApplication>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "intake/catalogo.h"
#include "intake/itunes.h"
#include "platform/consola.h"
#include "tools/herramientas.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
#ifndef Q_OS_WIN  // one user under Wine: the trust tests that need another are skipped there
  if (a.value(1) == QLatin1String("uid")) {
    linea_consola(QString::number(::geteuid()));
    return 0;
  }
#endif
  if (a.value(1) == QLatin1String("version")) return orden_version();
  if (a.value(1) == QLatin1String("cache") && a.size() == 4) {
    AjustesCatalogo ajustes;
    ajustes.archivo_cache = a[3];
    for (int i = 0; i < 2; ++i) {
      const auto r = buscar_en_itunes(a[2], QStringLiteral("Tema"), {}, ajustes);
      vaciar_cache_catalogo();
      linea_consola(r && r->artist ? *r->artist : QStringLiteral("nada"));
    }
    return 0;
  }
  return 2;
}
