#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ayuda.h"
#include "platform/canal_ui.h"

using namespace std::chrono_literals;

class PruebaCanal : public QObject {
  Q_OBJECT

 private slots:
  void peticion_respondida_mientras_corre_el_bucle() {
    QObject receptor;
    CanalUI canal(&receptor);
    std::atomic<int> respuesta{0};
    std::atomic<bool> en_hilo_ui{false};
    canal.iniciar_trabajador([&] {
      auto r = canal.pedir([&] {
        en_hilo_ui = QThread::currentThread() == receptor.thread();
        return 41 + 1;
      });
      respuesta = r.value_or(-1);
    });
    QTRY_COMPARE(respuesta.load(), 42);
    QVERIFY(en_hilo_ui);
    canal.cerrar();
    canal.esperar_trabajadores();
  }

  void publicaciones_en_orden_en_el_hilo_ui() {
    QObject receptor;
    CanalUI canal(&receptor);
    QStringList orden;
    canal.iniciar_trabajador([&] {
      canal.publicar([&] { orden << "a"; });
      canal.publicar([&] { orden << "b"; });
    });
    QTRY_COMPARE(orden, QStringList({"a", "b"}));
    canal.cerrar();
    canal.esperar_trabajadores();
  }

  void al_cerrar_se_descarta_lo_encolado_y_se_suelta_al_que_espera() {
    QObject receptor;
    CanalUI canal(&receptor);
    std::atomic<bool> corrio{false};
    std::atomic<int> estado{0};  // 1 waiting, 2 released without an answer
    canal.publicar([&] { corrio = true; });
    canal.iniciar_trabajador([&] {
      estado = 1;
      auto r = canal.pedir([&] {
        corrio = true;
        return 1;
      });
      estado = r ? 3 : 2;
    });
    // Let the worker block on its request without running the loop.
    while (estado.load() != 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    QCOMPARE(estado.load(), 1);
    canal.cerrar();
    canal.esperar_trabajadores();
    QCOMPARE(estado.load(), 2);
    QCoreApplication::processEvents();
    QVERIFY(!corrio);
  }

  void tras_cerrar_se_pierde_lo_publicado_y_se_falla_en_el_acto() {
    QObject receptor;
    CanalUI canal(&receptor);
    canal.cerrar();
    std::atomic<bool> corrio{false};
    std::atomic<bool> sin_respuesta{false};
    canal.iniciar_trabajador([&] {
      canal.publicar([&] { corrio = true; });
      sin_respuesta = !canal.pedir([&] {
        corrio = true;
        return 1;
      });
    });
    canal.esperar_trabajadores();
    QVERIFY(sin_respuesta);
    QCoreApplication::processEvents();
    QVERIFY(!corrio);
  }

  void no_termina_mientras_vive_un_trabajador() {
    QObject receptor;
    CanalUI canal(&receptor);
    std::atomic<bool> terminado{false};
    canal.iniciar_trabajador([&] {
      std::this_thread::sleep_for(300ms);
      terminado = true;
    });
    QCOMPARE(canal.trabajadores_vivos(), 1);
    canal.cerrar();
    canal.esperar_trabajadores();
    QVERIFY(terminado);
    QCOMPARE(canal.trabajadores_vivos(), 0);
  }

  // A worker that throws ends with one console line, never the program, and is no longer counted;
  // what it left to its scope's end still runs.
  void un_trabajador_que_lanza_no_tumba_el_programa() {
    QObject receptor;
    CanalUI canal(&receptor);
    CapturaConsola consola;
    std::atomic<int> finales{0};
    canal.iniciar_trabajador([&] {
      const AlSalir fin([&] { ++finales; });
      throw std::runtime_error("x");
    });
    canal.iniciar_trabajador([&] {
      const AlSalir fin([&] { ++finales; });
      throw 7;
    });
    canal.esperar_trabajadores();
    QCOMPARE(canal.trabajadores_vivos(), 0);
    QCOMPARE(finales.load(), 2);
    QStringList lineas = consola.texto().split('\n', Qt::SkipEmptyParts);
    lineas.sort();
    QCOMPARE(lineas, QStringList({"Error inesperado: una excepción desconocida", "Error inesperado: x"}));
  }

  // A closure that throws on the UI thread fails its request and nothing else: the worker goes
  // on, and so do the loop and the closures posted after it.
  void un_cierre_que_lanza_falla_su_peticion() {
    QObject receptor;
    CanalUI canal(&receptor);
    CapturaConsola consola;
    std::atomic<int> paso{0};
    std::atomic<bool> sin_respuesta{false};
    QStringList hechos;
    canal.iniciar_trabajador([&] {
      canal.publicar([] { throw std::runtime_error("publicado"); });
      sin_respuesta = !canal.pedir([]() -> int { throw std::runtime_error("pedido"); });
      canal.publicar([&] { hechos << "después"; });
      paso = canal.pedir([] { return 2; }).value_or(-1);
    });
    QTRY_COMPARE(paso.load(), 2);
    QVERIFY(sin_respuesta);
    QCOMPARE(hechos, QStringList{"después"});
    canal.cerrar();
    canal.esperar_trabajadores();
    QCOMPARE(consola.texto(), QStringLiteral("Error inesperado: publicado\nError inesperado: pedido\n"));
  }

  // What a worker leaves to its end runs on its own thread, even after a throw, before the
  // window may stop waiting for it; elsewhere nothing is kept.
  void lo_que_queda_para_el_final_del_trabajador() {
    QObject receptor;
    CanalUI canal(&receptor);
    QVERIFY(!al_terminar_trabajador([] {}));
    std::mutex m;
    std::vector<std::string> orden;
    std::thread::id hilo_cuerpo, hilo_final;
    auto anotar = [&](const char *que) {
      std::lock_guard<std::mutex> l(m);
      orden.push_back(que);
    };
    canal.iniciar_trabajador([&] {
      hilo_cuerpo = std::this_thread::get_id();
      QVERIFY(al_terminar_trabajador([&] {
        std::this_thread::sleep_for(200ms);
        hilo_final = std::this_thread::get_id();
        anotar("primero");
      }));
      al_terminar_trabajador([&] { throw std::runtime_error("y"); });
      al_terminar_trabajador([&] { anotar("segundo"); });
      anotar("cuerpo");
      throw std::runtime_error("x");
    });
    canal.esperar_trabajadores();
    QCOMPARE(orden, (std::vector<std::string>{"cuerpo", "primero", "segundo"}));
    QCOMPARE(hilo_final, hilo_cuerpo);
  }
};

ONDAVOX_QTEST_GUILESS_MAIN(PruebaCanal)
#include "test_canal.moc"
