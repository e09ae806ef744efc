#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ajustes.h"
#include "app/destino.h"
#include "intake/entrada.h"
#include "intake/itunes.h"
#include "platform/canal_ui.h"
#include "processing/corrida.h"
#include "tools/herramientas.h"
#include "update/actualizacion.h"
#include "worktable/registros.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;
class ModeloMesa;
class VistaMesa;

// Sets the dark appearance with the blue theme; called before the window exists.
void aplicar_tema();

class AppDescargas : public QMainWindow {
  Q_OBJECT

 public:
  explicit AppDescargas(Ajustes ajustes = Ajustes());
  ~AppDescargas() override;

  // Shows the window at its size where the screen holds it with its frame, else as large as the
  // screen's available area allows; fitted again once the window manager has framed it.
  void mostrar_en_pantalla();

  // The window's named operations. Those of the UI thread answer a button, a start-up step or a
  // subsystem's notice; each hands over to the subsystem that owns the state.
  void abrir_acerca_de();
  void verificar_actualizaciones_background();
  void mostrar_aviso_update(double version, const QString &url, const QString &mensaje);
  void iniciar_actualizacion();
  void verificar_herramientas_background();
  void agregar_youtube();
  void agregar_local();

  // Links to analyse and folders to scan that a command line named (this start's or a later
  // one's): each link after the one before it, each folder likewise, as soon as the intake of its
  // kind is free; never refused for an intake in progress.
  void atender_pedidos(const std::vector<Soltado> &pedidos);

  void agregar_lote_a_mesa(std::vector<ItemTrabajo> lista_items);
  void limpiar_mesa();
  void iniciar_procesamiento_global();
  void validar_estado_boton_global();
  void cargar_configuracion();
  void guardar_configuracion();
  void seleccionar_carpeta();
  QString obtener_texto_carpeta() const;
  void iniciar_latido();
  void animar_boton();
  void abrir_carpeta_destino();

  // The workers' named operations: each runs on the worker the window started with a closure that
  // calls it (or, for the lookup and the items, on the worker of the subsystem that was handed a
  // hook to it), touches no widget, and runs its subsystem's body. Nothing of the base calls them
  // otherwise; window-free tests call the bodies themselves.
  void _check_update_thread();                        // Actualizacion::comprobar
  void _download_and_install();                       // Actualizacion::descargar_e_instalar
  void thread_herramientas(TurnoInstalacion &turno);  // MantenimientoVentana::mantener
  void thread_youtube_info(const QString &url);       // Entrada::analizar_enlace
  void thread_agregar_local(const QString &ruta);     // Entrada::escanear_carpeta
  std::optional<DatosItunes> buscar_en_itunes(const QString &termino_busqueda) const;  // Entrada's lookups
  void motor_procesamiento();  // Corrida::motor, which finishes each item through the next two
  std::optional<QString> procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                               const QString &ffmpeg_exe);
  std::optional<QString> procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                             const QString &ffmpeg_exe);
  // The finishing step of one file, as the items run it; tests call it on the window.
  std::optional<QString> aplicar_magia_final(const QString &ruta_entrada, const Metadatos &datos,
                                             const QString &ffmpeg_exe, bool borrar_origen);

  // The queue of work items; its rows are owned by the table model.
  const std::vector<ItemTrabajo> &cola_de_trabajo() const;

  // The window's widgets, under the names of its fields; tests click and read them.
  struct Controles {
    QFrame *frame_notificacion;
    QLabel *lbl_update;
    QPushButton *btn_update;
    QFrame *frame_1;
    QTabWidget *tab_origen;
    QWidget *tab_yt;
    QWidget *tab_local;
    QLineEdit *entrada_url;
    QPushButton *btn_yt_add;
    QPushButton *btn_local_add;
    QLabel *lbl_local_info;
    QFrame *frame_2;
    QPushButton *btn_limpiar;
    QPushButton *btn_destino;
    QLabel *lbl_destino;
    VistaMesa *scroll_mesa;
    QFrame *frame_3;
    QProgressBar *barra_progreso;
    QLabel *lbl_estado_global;
    QPushButton *btn_procesar_todo;
    QPushButton *btn_abrir_carpeta;
  };
  Controles controles() const {
    return {frame_notificacion, lbl_update,        btn_update,       frame_1,       tab_origen,     tab_yt,
            tab_local,          entrada_url,       btn_yt_add,       btn_local_add, lbl_local_info, frame_2,
            btn_limpiar,        btn_destino,       lbl_destino,      scroll_mesa,   frame_3,        barra_progreso,
            lbl_estado_global,  btn_procesar_todo, btn_abrir_carpeta};
  }

  // Posting to the UI loop; main closes it once the event loop has ended.
  CanalUI &canal_ui() { return canal; }
  // The folder chooser; tests replace it.
  std::function<QString()> &elector_de_carpeta() { return elegir_carpeta; }
  const QString &destino_elegido() const { return destino_.carpeta(); }
  bool hay_latido() const { return destino_.latido_activo(); }
  // Stops the destination button's pulse after its current beat.
  void parar_latido() { destino_.parar_latido(); }
  bool corre_proceso() const { return proceso_activo; }
  const std::optional<QString> &update_pendiente() const { return actualizacion_.url_pendiente(); }

 protected:
  void closeEvent(QCloseEvent *evento) override;
  void moveEvent(QMoveEvent *evento) override;
  // A link or a folder dropped anywhere but on an open cell editor; a link pasted outside the
  // table and the entry.
  void dragEnterEvent(QDragEnterEvent *evento) override;
  void dropEvent(QDropEvent *evento) override;
  void keyPressEvent(QKeyEvent *evento) override;

 private:
  // Declared before the subsystems, which hold references to the channel and the settings.
  CanalUI canal;
  const Ajustes ajustes;

  Destino destino_;
  bool proceso_activo = false;
  // The subsystems, each with its own state and workers.
  Actualizacion actualizacion_;
  MantenimientoVentana herramientas_;
  Entrada entrada_;

  // The folder chooser; tests replace it.
  std::function<QString()> elegir_carpeta;

  QFrame *frame_notificacion = nullptr;
  QLabel *lbl_update = nullptr;
  QPushButton *btn_update = nullptr;
  QFrame *frame_1 = nullptr;
  QTabWidget *tab_origen = nullptr;
  QWidget *tab_yt = nullptr;
  QWidget *tab_local = nullptr;
  QLineEdit *entrada_url = nullptr;
  QPushButton *btn_yt_add = nullptr;
  QPushButton *btn_local_add = nullptr;
  QLabel *lbl_local_info = nullptr;
  QFrame *frame_2 = nullptr;
  QPushButton *btn_limpiar = nullptr;
  QPushButton *btn_destino = nullptr;
  QLabel *lbl_destino = nullptr;
  VistaMesa *scroll_mesa = nullptr;
  QFrame *frame_3 = nullptr;
  QProgressBar *barra_progreso = nullptr;
  QLabel *lbl_estado_global = nullptr;
  QPushButton *btn_procesar_todo = nullptr;
  QPushButton *btn_abrir_carpeta = nullptr;

  void construir_widgets();
  // Scans a folder unless one is being scanned; the scan button's chooser and a drop end here.
  void escanear(const QString &ruta);
  std::deque<Soltado> pedidos_;  // what a command line named, not yet started
  void seguir_con_pedidos();
  QElapsedTimer reloj_corrida_;
  void encajar_en_pantalla();
  bool encajar_al_enmarcar_ = false;
  void poner_estado_global(const QString &texto, const QString &color);
  // The run's end as the window shows it.
  void terminar_corrida();

  QVBoxLayout *capa_principal_ = nullptr;
  ModeloMesa *modelo_mesa_ = nullptr;
  std::unique_ptr<Corrida> corrida_;  // built once the table model exists
};
