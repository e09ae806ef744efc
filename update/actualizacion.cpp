#include "update/actualizacion.h"

#include "app/mi_app.h"

QString texto_version(double version) {
  QString s = QString::number(version, 'g', 17);
  // The shortest text that reads back as the same number.
  for (int digitos = 1; digitos <= 17; ++digitos) {
    const QString t = QString::number(version, 'g', digitos);
    if (t.toDouble() == version) {
      s = t;
      break;
    }
  }
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}

void AppDescargas::verificar_actualizaciones_background() {}
void AppDescargas::_check_update_thread() {}
void AppDescargas::mostrar_aviso_update(double, const QString &, const QString &) {}
void AppDescargas::iniciar_actualizacion() {}
void AppDescargas::_download_and_install() {}
