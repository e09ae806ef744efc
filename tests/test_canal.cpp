#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ayuda.h"
#include "platform/canal_ui.h"

using namespace std::chrono_literals;

namespace {
// An object of the thread's own, destroyed as the thread ends, a little after its body.
struct DelHilo {
  std::atomic<bool> *ido = nullptr;
  ~DelHilo() {
    if (!ido) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *ido = true;
  }
};
thread_local DelHilo del_hilo;
}  // namespace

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

  // Several workers post and ask at once: each one's closures run on the UI thread, all of them,
  // in the order that worker made them (a request among its posts keeps its place too).
  void muchos_trabajadores_conservan_cada_uno_su_orden() {
    QObject receptor;
    CanalUI canal(&receptor);
    constexpr int TRABAJADORES = 6, PASOS = 300;
    std::vector<std::vector<int>> vistos(TRABAJADORES);
    std::atomic<bool> fuera_del_hilo_ui{false};
    std::atomic<int> terminados{0};
    for (int t = 0; t < TRABAJADORES; ++t) {
      canal.iniciar_trabajador([&, t] {
        for (int i = 0; i < PASOS; ++i) {
          auto anotar = [&, t, i] {
            if (QThread::currentThread() != receptor.thread()) fuera_del_hilo_ui = true;
            vistos[t].push_back(i);
          };
          if (i % 50 == 49)
            canal.pedir([&] {
              anotar();
              return 0;
            });
          else
            canal.publicar(anotar);
        }
        ++terminados;
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(terminados.load(), TRABAJADORES, 30000);
    std::vector<int> todos(PASOS);
    std::iota(todos.begin(), todos.end(), 0);
    for (int t = 0; t < TRABAJADORES; ++t) QTRY_VERIFY2(vistos[t] == todos, qPrintable(QString::number(t)));
    QVERIFY(!fuera_del_hilo_ui);
    canal.cerrar();
    canal.esperar_trabajadores();
  }

  // A closure that closes the channel, or destroys it as closing the window does, is the last to
  // run: the ones queued behind it are dropped, and nothing touches the channel once it is gone.
  void un_cierre_que_cierra_el_canal_es_el_ultimo() {
    for (const bool destruir : {false, true}) {
      QObject receptor;
      auto *canal = new CanalUI(&receptor);
      std::atomic<bool> listo{false};
      std::atomic<int> corridos{0};
      canal->iniciar_trabajador([&] {
        canal->publicar([&] { ++corridos; });
        canal->publicar([&] {
          ++corridos;
          if (destruir) {
            delete canal;
            canal = nullptr;
          } else {
            canal->cerrar();
          }
        });
        canal->publicar([&] { corridos += 100; });
        listo = true;
      });
      while (!listo) std::this_thread::sleep_for(1ms);
      QTRY_COMPARE(corridos.load(), 2);
      QTest::qWait(50);
      QCOMPARE(corridos.load(), 2);
      QCOMPARE(canal == nullptr, destruir);
      delete canal;
    }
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

  // What is queued when the channel closes is let go there and then, on the closing thread: the
  // captures of a dropped closure do not wait for a loop that will not run again.
  void al_cerrar_lo_encolado_se_suelta_en_el_acto() {
    QObject receptor;
    CanalUI canal(&receptor);
    auto capturado = std::make_shared<int>(0);
    std::weak_ptr<int> testigo = capturado;
    canal.iniciar_trabajador([&, c = std::move(capturado)]() mutable { canal.publicar([c = std::move(c)] { ++*c; }); });
    canal.esperar_trabajadores();
    QVERIFY(!testigo.expired());
    canal.cerrar();
    QVERIFY(testigo.expired());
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

  // A worker is over once its thread is: what its body captured is destroyed while it still
  // counts, on its own thread, and its thread's own objects are gone when the wait returns.
  void un_trabajador_termina_del_todo_antes_de_dejar_de_contar() {
    SOLO_POSIX(
        "MinGW's winpthreads destroys a thread_local object after freeing its storage: the one this test "
        "plants in the worker crashes it as it ends");
    QObject receptor;
    CanalUI canal(&receptor);
    struct Testigo {
      CanalUI &canal;
      std::atomic<int> &vivos_al_irse;
      std::thread::id &hilo;
      ~Testigo() {
        vivos_al_irse = canal.trabajadores_vivos();
        hilo = std::this_thread::get_id();
      }
    };
    std::atomic<int> vivos_al_irse{-1};
    std::atomic<bool> ido{false};
    std::thread::id hilo_cuerpo, hilo_testigo;
    auto testigo = std::make_shared<Testigo>(Testigo{canal, vivos_al_irse, hilo_testigo});
    canal.iniciar_trabajador([&, testigo = std::move(testigo)] {
      hilo_cuerpo = std::this_thread::get_id();
      del_hilo.ido = &ido;
    });
    canal.esperar_trabajadores();
    QCOMPARE(vivos_al_irse.load(), 1);
    QCOMPARE(hilo_testigo, hilo_cuerpo);
    QVERIFY(ido);
    QCOMPARE(canal.trabajadores_vivos(), 0);
  }

  // Closing is every worker's cancel token, and the channel that goes closes and joins: a worker
  // that runs until told to stop has ended by the time the channel is gone.
  void el_canal_que_se_va_cancela_y_une_a_sus_trabajadores() {
    std::atomic<int> terminados{0};
    {
      QObject receptor;
      CanalUI canal(&receptor);
      for (int i = 0; i < 3; ++i)
        canal.iniciar_trabajador([&] {
          while (!canal.cerrado()) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(50ms);
          ++terminados;
        });
      QTest::qWait(20);
      QCOMPARE(terminados.load(), 0);
    }
    QCOMPARE(terminados.load(), 3);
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
    std::atomic<bool> guardado{false};  // asserted here, on the test's thread
    auto anotar = [&](const char *que) {
      std::lock_guard<std::mutex> l(m);
      orden.push_back(que);
    };
    canal.iniciar_trabajador([&] {
      hilo_cuerpo = std::this_thread::get_id();
      guardado = al_terminar_trabajador([&] {
        std::this_thread::sleep_for(200ms);
        hilo_final = std::this_thread::get_id();
        anotar("primero");
      });
      al_terminar_trabajador([&] { throw std::runtime_error("y"); });
      al_terminar_trabajador([&] { anotar("segundo"); });
      anotar("cuerpo");
      throw std::runtime_error("x");
    });
    canal.esperar_trabajadores();
    QVERIFY(guardado);
    QCOMPARE(orden, (std::vector<std::string>{"cuerpo", "primero", "segundo"}));
    QCOMPARE(hilo_final, hilo_cuerpo);
  }
};

ONDAVOX_QTEST_GUILESS_MAIN(PruebaCanal)
#include "test_canal.moc"
