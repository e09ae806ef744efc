// Adds batches of 1,000 and 5,000 rows to a real window and prints how long the window took
// to answer again and how much resident memory the rows cost.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "medidas.h"
#include "worktable/mesa.h"

static std::vector<ItemTrabajo> lote(int n) {
  std::vector<ItemTrabajo> items;
  items.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    ItemTrabajo &it = items[size_t(i)];
    if (i % 2) it.source = Enlace{};
    it.original_title = QStringLiteral("Artista %1 - Un título bastante largo para la fila número %1").arg(i);
    it.artist = QStringLiteral("Artista %1").arg(i);
    it.title = QStringLiteral("Título %1").arg(i);
    it.album = QStringLiteral("Álbum %1").arg(i);
    it.status = EstadoItem::pendiente;
  }
  return items;
}

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  // Every address a closed port on loopback, and a home of its own.
  AppDescargas v(ajustes_de_prueba());
  v.show();
  esperar_respuesta_ui();
  std::printf("tamaño mínimo de la ventana: %d x %d\n", v.minimumWidth(), v.minimumHeight());
  for (int n : {1000, 5000}) {
    v.limpiar_mesa();
    esperar_respuesta_ui();
    std::vector<ItemTrabajo> items = lote(n);
    const double antes = memoria_residente_mb();
    QElapsedTimer t;
    t.start();
    v.agregar_lote_a_mesa(std::move(items));
    esperar_respuesta_ui();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("lote de %d filas: %.1f ms hasta que la ventana responde, memoria residente %+.1f MB\n", n, ms,
                memoria_residente_mb() - antes);
  }
  // Texts from outside of any length: a repaint costs what the rows show, not what they hold.
  for (int mb : {1, 20}) {
    v.limpiar_mesa();
    esperar_respuesta_ui();
    const QString enorme(mb * 1024 * 1024, QChar(u'ñ'));
    std::vector<ItemTrabajo> items = lote(9);
    for (ItemTrabajo &it : items) it.original_title = *(it.artist = it.title = it.album = enorme);
    v.agregar_lote_a_mesa(std::move(items));
    esperar_respuesta_ui();
    QElapsedTimer t;
    t.start();
    v.controles().scroll_mesa->viewport()->repaint();
    const double pintar = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    v.controles().scroll_mesa->edit(v.controles().scroll_mesa->model()->index(0, COL_ARTISTA));
    esperar_respuesta_ui();
    const double editar = double(t.nsecsElapsed()) / 1e6;
    std::printf("9 filas con campos de %d MB: repintado %.1f ms, abrir un editor %.1f ms\n", mb, pintar, editar);
  }
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  return 0;
}
