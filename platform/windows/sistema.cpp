#include "platform/sistema.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <QDir>
#include <QStandardPaths>

namespace {
// %LOCALAPPDATA%\ondavox: the tools, the cache, the state and the one-window lock all live here.
QString carpeta_local() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("ondavox"));
}
}  // namespace

QString carpeta_de_cache() { return carpeta_local() + QStringLiteral("/cache"); }

QString carpeta_de_estado() { return carpeta_local() + QStringLiteral("/estado"); }

qint64 id_de_este_proceso() { return qint64(::GetCurrentProcessId()); }

// The creation time in 100 ns units since 1601: a process that reuses an ended one's id (which
// Windows, and Wine even more, does soon) started later.
qint64 inicio_de_proceso(qint64 pid) {
  if (pid <= 0 || pid > qint64(MAXDWORD)) return -1;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return -1;
  FILETIME creado{}, fin{}, nucleo{}, usuario{};
  // A process that has ended but whose handle someone still holds is not running.
  const bool vivo = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  const bool ok = ::GetProcessTimes(h, &creado, &fin, &nucleo, &usuario);
  ::CloseHandle(h);
  if (!ok || !vivo) return -1;
  return qint64((quint64(creado.dwHighDateTime) << 32) | creado.dwLowDateTime);
}

QByteArray arranque_del_sistema() { return QByteArrayLiteral("-"); }

QByteArray espacio_de_procesos() { return QByteArrayLiteral("-"); }

QStringList argumentos_del_programa(int argc, char **argv) {
  QStringList argumentos;
  int n = 0;
  if (wchar_t **palabras = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) argumentos << QString::fromWCharArray(palabras[i]);
    ::LocalFree(palabras);
    return argumentos;
  }
  for (int i = 0; i < argc; ++i) argumentos << QString::fromLocal8Bit(argv[i]);
  return argumentos;
}
