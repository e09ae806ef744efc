#include "platform/programas.h"

#include <io.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Windows' form of the children: CreateProcessW with one command line quoted as the C runtime
// splits it, no console window, standard input the null device, each child (and everything it
// starts) in a Job Object of its own, nested in one that holds the program itself. Both jobs end
// their processes when their last handle closes, so children die with the program however it ends,
// and one child's tree can be ended alone. The pipes are read without waiting (PeekNamedPipe).

namespace {

HANDLE trabajo_nuevo() {
  HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
  if (!j) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limites, sizeof limites)) {
    ::CloseHandle(j);
    return nullptr;
  }
  return j;
}

// The program's own job, made once; its handle is never closed, so the system closes it (and
// ends every child) when the program ends.
void entrar_en_trabajo_propio() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] {
    if (HANDLE j = trabajo_nuevo()) ::AssignProcessToJobObject(j, ::GetCurrentProcess());
  });
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it must be,
// backslashes doubled only before a quote.
void citar(std::wstring &linea, const std::wstring &a) {
  if (!linea.empty()) linea += L' ';
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linea += a;
    return;
  }
  linea += L'"';
  for (size_t i = 0;; ++i) {
    size_t barras = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++barras;
    if (i == a.size()) {
      linea.append(barras * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      linea.append(barras * 2 + 1, L'\\');
    } else {
      linea.append(barras, L'\\');
    }
    linea += a[i];
  }
  linea += L'"';
}

QString ruta_ejecutable(const QString &programa) {
  if (programa.contains(QLatin1Char('/')) || programa.contains(QLatin1Char('\\')))
    return QFileInfo(programa).absoluteFilePath();
  return QStandardPaths::findExecutable(programa);
}

QString texto_sistema(DWORD e) {
  wchar_t *texto = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   e, 0, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
  const QString t = texto ? QString::fromWCharArray(texto).trimmed() : QStringLiteral("error %1").arg(e);
  ::LocalFree(texto);
  return t;
}

struct Asa {
  HANDLE h = nullptr;
  ~Asa() { cerrar(); }
  void cerrar() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
  HANDLE soltar() { return std::exchange(h, nullptr); }
};

// A pipe whose writing end the child inherits.
bool tuberia(Asa &lectura, Asa &escritura) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&lectura.h, &escritura.h, &sa, 1 << 16)) return false;
  return ::SetHandleInformation(lectura.h, HANDLE_FLAG_INHERIT, 0);
}

void cerrar_asa(void *&h) {
  if (h) ::CloseHandle(static_cast<HANDLE>(h));
  h = nullptr;
}

}  // namespace

bool HijaEnMarcha::leer_tuberia(int fd, QByteArray &destino) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  constexpr DWORD BLOQUE = 65536;
  for (int i = 0; i < 16; ++i) {
    DWORD hay = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &hay, nullptr)) return false;
    if (hay == 0) return true;
    // Read straight into the result: a large buffer on the stack is what MinGW's GCC 12 cannot
    // compile with stack-clash protection.
    const qsizetype antes = destino.size();
    destino.resize(antes + qsizetype(qMin(hay, BLOQUE)));
    DWORD n = 0;
    const bool leido = ::ReadFile(h, destino.data() + antes, qMin(hay, BLOQUE), &n, nullptr);
    destino.resize(antes + qsizetype(leido ? n : 0));
    if (!leido) return false;
  }
  return true;
}

void HijaEnMarcha::cerrar_tuberia(int &fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

QString comando_ffmpeg() {
  const QString junto = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(NOMBRE_FFMPEG);
  if (QCoreApplication::instance() && QFileInfo(junto).isFile()) return junto;
  if (!QStandardPaths::findExecutable(NOMBRE_FFMPEG).isEmpty()) return NOMBRE_FFMPEG;
  const QString local = QDir::current().absoluteFilePath(NOMBRE_FFMPEG);
  if (QFileInfo(local).isFile()) return local;
  return NOMBRE_FFMPEG;
}

HijaEnMarcha &HijaEnMarcha::operator=(HijaEnMarcha &&o) noexcept {
  if (this == &o) return *this;
  terminar_programa(*this);
  cerrar_descriptores();
  pid_ = std::exchange(o.pid_, -1);
  grupo_propio_ = o.grupo_propio_;
  programa_ = std::move(o.programa_);
  salida_ = std::exchange(o.salida_, -1);
  errores_ = std::exchange(o.errores_, -1);
  proceso_ = std::exchange(o.proceso_, nullptr);
  trabajo_ = std::exchange(o.trabajo_, nullptr);
  return *this;
}

HijaEnMarcha::~HijaEnMarcha() {
  terminar_programa(*this);
  cerrar_descriptores();
}

void HijaEnMarcha::cerrar_descriptores() {
  cerrar_tuberia(salida_);
  cerrar_tuberia(errores_);
}

bool HijaEnMarcha::ha_terminado() const {
  return pid_ <= 0 || !proceso_ || ::WaitForSingleObject(static_cast<HANDLE>(proceso_), 0) == WAIT_OBJECT_0;
}

HijaEnMarcha iniciar_programa(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op,
                              QString *mensaje) {
  HijaEnMarcha hija;
  const QString ruta = ruta_ejecutable(programa);
  if (ruta.isEmpty()) {
    *mensaje = QStringLiteral("no se pudo iniciar %1: no está en el PATH").arg(programa);
    return hija;
  }
  entrar_en_trabajo_propio();
  std::wstring linea;
  citar(linea, QDir::toNativeSeparators(programa).toStdWString());
  for (const QString &a : argumentos) citar(linea, a.toStdWString());

  const auto fallo = [&](DWORD e) {
    *mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, texto_sistema(e));
    return HijaEnMarcha();
  };
  SECURITY_ATTRIBUTES heredable{sizeof heredable, nullptr, TRUE};
  Asa nulo{::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &heredable,
                         OPEN_EXISTING, 0, nullptr)};
  Asa salida_l, salida_e, errores_l, errores_e;
  if (nulo.h == INVALID_HANDLE_VALUE || !tuberia(errores_l, errores_e) ||
      (!op.descartar_salida && !tuberia(salida_l, salida_e)))
    return fallo(::GetLastError());
  Asa trabajo{trabajo_nuevo()};
  if (!trabajo.h) return fallo(::GetLastError());

  // Only these three handles reach the child, whatever else of ours is inheritable.
  HANDLE heredados[3] = {nulo.h, op.descartar_salida ? nulo.h : salida_e.h, errores_e.h};
  SIZE_T tamano = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tamano);
  std::vector<char> lista(tamano);
  auto *atributos = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(lista.data());
  if (!::InitializeProcThreadAttributeList(atributos, 1, 0, &tamano) ||
      !::UpdateProcThreadAttribute(atributos, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, heredados,
                                   (op.descartar_salida ? 2 : 3) * sizeof(HANDLE), nullptr, nullptr))
    return fallo(::GetLastError());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = heredados[0];
  si.StartupInfo.hStdOutput = heredados[1];
  si.StartupInfo.hStdError = heredados[2];
  si.lpAttributeList = atributos;
  PROCESS_INFORMATION pi{};
  const std::wstring ruta_w = QDir::toNativeSeparators(ruta).toStdWString();
  // Suspended until it is in its job: nothing it starts can escape the job.
  const BOOL creado =
      ::CreateProcessW(ruta_w.c_str(), linea.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD error_creacion = ::GetLastError();
  ::DeleteProcThreadAttributeList(atributos);
  if (!creado) return fallo(error_creacion);
  if (!::AssignProcessToJobObject(trabajo.h, pi.hProcess)) {
    const DWORD e = ::GetLastError();
    ::TerminateProcess(pi.hProcess, 127);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return fallo(e);
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  hija.pid_ = int(pi.dwProcessId);
  hija.grupo_propio_ = op.grupo_propio;
  hija.programa_ = programa;
  hija.proceso_ = pi.hProcess;
  hija.trabajo_ = trabajo.soltar();
  if (salida_l.h) hija.salida_ = ::_open_osfhandle(intptr_t(salida_l.soltar()), 0);
  hija.errores_ = ::_open_osfhandle(intptr_t(errores_l.soltar()), 0);
  return hija;
}

QString bombear_salida(HijaEnMarcha &hija, const OpcionesPrograma &op, ResultadoPrograma &r) {
  QElapsedTimer reloj;
  reloj.start();
  while (!hija.ha_terminado()) {
    // Pipes cannot be waited on with the process: a short wait on its end, then a look at them.
    ::WaitForSingleObject(static_cast<HANDLE>(hija.proceso_), 10);
    hija.leer_disponible(r, op.al_recibir, op.al_recibir_salida);
    if (op.cancelado && op.cancelado()) return QStringLiteral("%1 se detuvo al cerrar la ventana").arg(hija.programa_);
    if (op.limite_s > 0 && reloj.elapsed() > qint64(op.limite_s) * 1000)
      return QStringLiteral("%1 no terminó en %2 s").arg(hija.programa_).arg(op.limite_s);
    if (op.max_salida > 0 && r.salida.size() > op.max_salida)
      return QStringLiteral("%1 escribió más de %2 MiB").arg(hija.programa_).arg(op.max_salida >> 20);
  }
  hija.leer_disponible(r, op.al_recibir, op.al_recibir_salida);
  return {};
}

int terminar_programa(HijaEnMarcha &hija) {
  if (!hija.en_marcha()) return -1;
  const HANDLE proceso = static_cast<HANDLE>(hija.proceso_);
  int codigo = -1;
  // A console program without a console of ours has no request to end it gently: it is ended.
  if (!hija.ha_terminado()) {
    if (hija.grupo_propio_)
      ::TerminateJobObject(static_cast<HANDLE>(hija.trabajo_), 1);
    else
      ::TerminateProcess(proceso, 1);
    ::WaitForSingleObject(proceso, 10000);
  } else {
    DWORD c = 0;
    if (::GetExitCodeProcess(proceso, &c)) codigo = int(c);
  }
  // What it started itself goes with its job, as a process group's members go on Linux.
  if (hija.grupo_propio_) ::TerminateJobObject(static_cast<HANDLE>(hija.trabajo_), 1);
  cerrar_asa(hija.proceso_);
  cerrar_asa(hija.trabajo_);
  hija.pid_ = -1;
  return codigo;
}
