#include "platform/archivos.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// Windows' file calls behind the same descriptors: each file is opened with CreateFileW (wide
// paths; sharing that lets another program read, rename or remove a file this one has open, as on
// Linux) and handed to the C runtime as a descriptor, whose handle every call here takes back.
// A reparse point (a symbolic link or a junction) is refused wherever a link is refused on Linux.
// The trust rule is the owner and the ACL: the user's own SID, and no allowing entry that lets
// another account write, but the system's own and the administrators'.

namespace {

std::atomic<qint64> sincronizando_ns{0};

template <class F>
Resultado<void> medir_sincronizacion(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  Resultado<void> r = f();
  sincronizando_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

std::wstring ancha(const QString &ruta) { return QDir::toNativeSeparators(ruta).toStdWString(); }

int errno_de(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

constexpr DWORD COMPARTIR = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle to the name, following a reparse point at its end or not; for a look, no access asked.
HANDLE abrir_asa(const QString &ruta, DWORD acceso, DWORD creacion, bool seguir, DWORD extra = 0) {
  const DWORD banderas = FILE_FLAG_BACKUP_SEMANTICS | (seguir ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | extra;
  return ::CreateFileW(ancha(ruta).c_str(), acceso, COMPARTIR, nullptr, creacion, banderas, nullptr);
}

HANDLE asa_de(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int descriptor_de(HANDLE h, int banderas_crt) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), banderas_crt);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

struct Visto {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basica{};
};

bool mirar(HANDLE h, Visto &v) {
  return ::GetFileInformationByHandle(h, &v.info) &&
         ::GetFileInformationByHandleEx(h, FileBasicInfo, &v.basica, sizeof v.basica);
}

// FILETIME's 100 ns steps since 1601, as nanoseconds.
qint64 ns_de(const LARGE_INTEGER &t) { return qint64(t.QuadPart) * 100; }

Identidad identidad(const Visto &v) {
  return Identidad{quint64(v.info.dwVolumeSerialNumber),
                   (quint64(v.info.nFileIndexHigh) << 32) | quint64(v.info.nFileIndexLow)};
}

bool es_enlace(const Visto &v) { return v.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT; }
bool es_carpeta(const Visto &v) { return v.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }
bool es_normal(const Visto &v) { return !es_enlace(v) && !es_carpeta(v); }
qint64 tamano(const Visto &v) { return (qint64(v.info.nFileSizeHigh) << 32) | qint64(v.info.nFileSizeLow); }

EstadoArchivo estado(const Visto &v) {
  EstadoArchivo e;
  e.identidad = identidad(v);
  e.tamano = tamano(v);
  e.modificado_ns = ns_de(v.basica.LastWriteTime);
  e.cambiado_ns = ns_de(v.basica.ChangeTime);
  e.archivo_normal = es_normal(v);
  e.enlace = es_enlace(v);
  return e;
}

std::optional<Visto> mirar_ruta(const QString &ruta, bool seguir) {
  HANDLE h = abrir_asa(ruta, FILE_READ_ATTRIBUTES, OPEN_EXISTING, seguir);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_de(::GetLastError());
    return std::nullopt;
  }
  Visto v;
  const bool bien = mirar(h, v);
  if (!bien) errno = errno_de(::GetLastError());
  ::CloseHandle(h);
  return bien ? std::optional<Visto>(v) : std::nullopt;
}

// This process's user, as its token names it.
struct Usuario {
  std::vector<char> datos;
  PSID sid() const { return datos.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(datos.data())->User.Sid; }
};

const Usuario &usuario() {
  static const Usuario u = [] {
    Usuario r;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return r;
    DWORD n = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    r.datos.resize(n);
    if (!::GetTokenInformation(token, TokenUser, r.datos.data(), n, &n)) r.datos.clear();
    ::CloseHandle(token);
    return r;
  }();
  return u;
}

QString texto_sid(PSID sid) {
  LPWSTR t = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &t)) return QStringLiteral("?");
  const QString s = QString::fromWCharArray(t);
  ::LocalFree(t);
  return s;
}

bool es_de_confianza(PSID sid) {
  // The system itself and the administrators can write anywhere in any case.
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         ::EqualSid(sid, usuario().sid());
}

constexpr DWORD ESCRIBIR = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | WRITE_DAC |
                           WRITE_OWNER | DELETE | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL;

// The owner and whether an account but ours may write, read from the open handle.
struct Permisos {
  bool visto = false;
  bool del_usuario = false;
  QString dueno;
  QString escritor;  // an account other than ours that may write; empty when none
};

Permisos permisos(HANDLE h) {
  Permisos p;
  PSID dueno = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &dueno, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return p;
  p.visto = true;
  p.del_usuario = usuario().sid() && ::EqualSid(dueno, usuario().sid());
  p.dueno = texto_sid(dueno);
  if (!dacl) {
    p.escritor = QStringLiteral("todos");  // no ACL at all: everyone may do anything
  } else {
    for (DWORD i = 0; i < dacl->AceCount && p.escritor.isEmpty(); ++i) {
      ACE_HEADER *ace = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void **>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (ace->AceFlags & INHERIT_ONLY_ACE))
        continue;
      auto *permiso = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
      PSID sid = &permiso->SidStart;
      if ((permiso->Mask & ESCRIBIR) && !es_de_confianza(sid)) p.escritor = texto_sid(sid);
    }
  }
  ::LocalFree(sd);
  return p;
}

// A folder's or a file's protection made this user's alone: owner and full control for the user,
// the system and the administrators, nothing inherited from above.
bool cerrar_a_otros(HANDLE h) {
  EXPLICIT_ACCESSW acceso[3]{};
  PSID sistema = nullptr, administradores = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sistema);
  ::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                             &administradores);
  PSID sids[3] = {usuario().sid(), sistema, administradores};
  for (int i = 0; i < 3; ++i) {
    acceso[i].grfAccessPermissions = GENERIC_ALL;
    acceso[i].grfAccessMode = SET_ACCESS;
    acceso[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    acceso[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    acceso[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  bool bien =
      sids[0] && sistema && administradores && ::SetEntriesInAclW(3, acceso, nullptr, &acl) == ERROR_SUCCESS &&
      ::SetSecurityInfo(h, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                        usuario().sid(), nullptr, acl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(acl);
  if (sistema) ::FreeSid(sistema);
  if (administradores) ::FreeSid(administradores);
  return bien;
}

}  // namespace

std::optional<Identidad> identidad_de(const QString &ruta) {
  const auto v = mirar_ruta(ruta, true);
  return v ? std::optional<Identidad>(identidad(*v)) : std::nullopt;
}

std::optional<Identidad> identidad_de(int fd) {
  Visto v;
  if (!mirar(asa_de(fd), v)) return std::nullopt;
  return identidad(v);
}

bool existe_entrada(const QString &ruta) {
  return ::GetFileAttributesW(ancha(ruta).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<InfoEntrada> examinar_entrada(const QString &ruta) {
  HANDLE h = abrir_asa(ruta, FILE_READ_ATTRIBUTES | READ_CONTROL, OPEN_EXISTING, false);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_de(::GetLastError());
    return std::nullopt;
  }
  Visto v;
  const bool bien = mirar(h, v);
  const Permisos p = bien ? permisos(h) : Permisos{};
  ::CloseHandle(h);
  if (!bien) return std::nullopt;
  InfoEntrada e;
  e.identidad = identidad(v);
  e.tamano = tamano(v);
  e.archivo_normal = es_normal(v);
  e.del_usuario = p.del_usuario;
  const qint64 cambio = ns_de(v.basica.ChangeTime);
  e.cambio_s = cambio / 1000000000;
  e.cambio_ns = cambio % 1000000000;
  return e;
}

std::optional<EstadoArchivo> estado_de(int fd) {
  Visto v;
  if (!mirar(asa_de(fd), v)) return std::nullopt;
  return estado(v);
}

std::optional<EstadoArchivo> estado_de_entrada(const QString &ruta) {
  const auto v = mirar_ruta(ruta, false);
  return v ? std::optional<EstadoArchivo>(estado(*v)) : std::nullopt;
}

std::optional<EstadoArchivo> estado_de_destino(const QString &ruta) {
  const auto v = mirar_ruta(ruta, true);
  return v ? std::optional<EstadoArchivo>(estado(*v)) : std::nullopt;
}

bool es_archivo_normal(const QString &ruta) {
  const auto v = mirar_ruta(ruta, true);
  return v && !es_carpeta(*v);
}

QString texto_errno(int e) {
  char buffer[256] = {};
  ::strerror_s(buffer, sizeof buffer, e);
  return QString::fromLocal8Bit(buffer);
}

Fallo fallo_errno(int e) { return {texto_errno(e), e}; }

const int NO_ES_ARCHIVO_NORMAL = EINVAL;

namespace {

// A call's success, or the errno of Windows' last error.
Resultado<void> hecho_o_ultimo(bool hecho) {
  return hecho ? Resultado<void>() : fallo_errno(errno_de(::GetLastError()));
}

// A descriptor for the handle, or EMFILE when the C runtime has none left.
Resultado<int> descriptor_o_fallo(HANDLE h, int banderas_crt) {
  const int fd = descriptor_de(h, banderas_crt);
  if (fd < 0) return fallo_errno(EMFILE);
  return fd;
}

Resultado<int> abrir_normal_para_leer(const QString &ruta, bool seguir) {
  HANDLE h = abrir_asa(ruta, GENERIC_READ, OPEN_EXISTING, seguir);
  if (h == INVALID_HANDLE_VALUE) return fallo_errno(errno_de(::GetLastError()));
  // A device or a pipe is no file of the disk's: it would block whoever reads it.
  Visto v;
  const bool del_disco = ::GetFileType(h) == FILE_TYPE_DISK;
  const bool visto = del_disco && mirar(h, v);
  if (!visto || !es_normal(v)) {
    const int e = !del_disco || visto ? NO_ES_ARCHIVO_NORMAL : errno_de(::GetLastError());
    ::CloseHandle(h);
    return fallo_errno(e);
  }
  return descriptor_o_fallo(h, _O_RDONLY | _O_BINARY);
}

}  // namespace

Resultado<int> abrir_para_leer(const QString &ruta) { return abrir_normal_para_leer(ruta, true); }

Resultado<void> cerrar_archivo(int fd) {
  if (fd < 0 || ::_close(fd) == 0) return {};
  return fallo_errno(errno);
}

Resultado<int> abrir_carpeta(const QString &ruta) {
  HANDLE h = abrir_asa(ruta, GENERIC_READ, OPEN_EXISTING, true);
  if (h == INVALID_HANDLE_VALUE) return fallo_errno(errno_de(::GetLastError()));
  Visto v;
  if (!mirar(h, v) || !es_carpeta(v)) {
    ::CloseHandle(h);
    return fallo_errno(ENOTDIR);
  }
  return descriptor_o_fallo(h, _O_RDONLY | _O_BINARY);
}

int abrir_nulo() {
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, COMPARTIR, nullptr, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : descriptor_de(h, _O_RDWR | _O_BINARY);
}

// The mode has no meaning here: a new file takes the folder's inherited ACL, as it takes the umask
// on Linux.
Resultado<int> crear_nuevo(const QString &ruta, int) {
  // CREATE_NEW fails on any existing name, a link's included: never an existing file, never through a link.
  HANDLE h = ::CreateFileW(ancha(ruta).c_str(), GENERIC_READ | GENERIC_WRITE, COMPARTIR, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallo_errno(errno_de(::GetLastError()));
  return descriptor_o_fallo(h, _O_RDWR | _O_BINARY);
}

Resultado<int> abrir_para_escribir(const QString &ruta, int) {
  HANDLE h = ::CreateFileW(ancha(ruta).c_str(), GENERIC_WRITE, COMPARTIR, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallo_errno(errno_de(::GetLastError()));
  Visto v;
  const bool visto = mirar(h, v);
  if (!visto || !es_normal(v)) {
    const int e = !visto ? errno_de(::GetLastError()) : es_enlace(v) ? ELOOP : EISDIR;
    ::CloseHandle(h);
    return fallo_errno(e);
  }
  // Emptied only once it is known to be a regular file and no link.
  if (!::SetEndOfFile(h)) {
    const int e = errno_de(::GetLastError());
    ::CloseHandle(h);
    return fallo_errno(e);
  }
  return descriptor_o_fallo(h, _O_WRONLY | _O_BINARY);
}

Resultado<void> cambiar_modo(int, int) { return {}; }  // no mode bits: the ACL rules

QList<QByteArray> nombres_en(const QString &carpeta) {
  QList<QByteArray> nombres;
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileExW(ancha(QDir(carpeta).filePath(QStringLiteral("*"))).c_str(), FindExInfoBasic, &d,
                                FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return nombres;
  do {
    const QString nombre = QString::fromWCharArray(d.cFileName);
    if (nombre != QLatin1String(".") && nombre != QLatin1String("..")) nombres << QFile::encodeName(nombre);
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return nombres;
}

Bloqueo bloquear(int fd) {
  // Windows' locks are mandatory for the bytes they cover: one byte far past any end of file is
  // locked, so that the lock keeps other writers of the program out and lets every reader in.
  OVERLAPPED donde{};
  donde.Offset = 0xFFFFFFFE;
  donde.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(asa_de(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &donde))
    return Bloqueo::tomado;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? Bloqueo::ocupado : Bloqueo::imposible;
}

Resultado<ArchivoOculto> crear_oculto(const QString &carpeta, const AvisosOculto &avisos) {
  Fallo ultimo;
  for (int intento = 0; intento < 100; ++intento) {
    const QString ruta = QDir(carpeta).filePath(
        QStringLiteral(".ondavox-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    if (avisos.antes) avisos.antes(ruta);
    const auto fd = crear_nuevo(ruta, 0666);
    if (fd) return ArchivoOculto{ruta, *fd};
    if (avisos.sin_crear) avisos.sin_crear(ruta);
    ultimo = fd.fallo();
    if (ultimo.codigo != EEXIST) break;
  }
  return ultimo;
}

namespace {

// A positioned read or write moves a synchronous handle's position, unlike pread and pwrite: it is
// put back where it was.
class PosicionGuardada {
 public:
  explicit PosicionGuardada(HANDLE h) : h_(h) {
    guardada_ = ::SetFilePointerEx(h_, LARGE_INTEGER{}, &donde_, FILE_CURRENT);
  }
  ~PosicionGuardada() {
    if (guardada_) ::SetFilePointerEx(h_, donde_, nullptr, FILE_BEGIN);
  }
  PosicionGuardada(const PosicionGuardada &) = delete;
  PosicionGuardada &operator=(const PosicionGuardada &) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER donde_{};
  bool guardada_ = false;
};

OVERLAPPED en(quint64 p) {
  OVERLAPPED donde{};
  donde.Offset = DWORD(p & 0xFFFFFFFF);
  donde.OffsetHigh = DWORD(p >> 32);
  return donde;
}

}  // namespace

Resultado<qint64> leer_en(int fd, char *destino, qint64 n, qint64 pos) {
  const HANDLE h = asa_de(fd);
  const PosicionGuardada guardada(h);
  qint64 hecho = 0;
  while (hecho < n) {
    OVERLAPPED donde = en(quint64(pos + hecho));
    DWORD leidos = 0;
    const DWORD pedir = DWORD(qMin<qint64>(n - hecho, 1 << 30));
    if (!::ReadFile(h, destino + hecho, pedir, &leidos, &donde)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return fallo_errno(errno_de(::GetLastError()));
    }
    if (leidos == 0) break;
    hecho += leidos;
  }
  return hecho;
}

Resultado<void> escribir_todo(int fd, const char *datos, qint64 n) {
  const HANDLE h = asa_de(fd);
  for (qint64 hecho = 0; hecho < n;) {
    DWORD escritos = 0;
    if (!::WriteFile(h, datos + hecho, DWORD(qMin<qint64>(n - hecho, 1 << 30)), &escritos, nullptr))
      return fallo_errno(errno_de(::GetLastError()));
    if (escritos == 0) return fallo_errno(ENOSPC);
    hecho += escritos;
  }
  return {};
}

Resultado<void> escribir_en(int fd, const char *datos, qint64 n, qint64 pos) {
  const HANDLE h = asa_de(fd);
  const PosicionGuardada guardada(h);
  for (qint64 hecho = 0; hecho < n;) {
    OVERLAPPED donde = en(quint64(pos + hecho));
    DWORD escritos = 0;
    if (!::WriteFile(h, datos + hecho, DWORD(qMin<qint64>(n - hecho, 1 << 30)), &escritos, &donde))
      return fallo_errno(errno_de(::GetLastError()));
    if (escritos == 0) return fallo_errno(ENOSPC);
    hecho += escritos;
  }
  return {};
}

qint64 tamano_de(int fd) {
  LARGE_INTEGER t;
  return ::GetFileSizeEx(asa_de(fd), &t) ? qint64(t.QuadPart) : -1;
}

Resultado<void> sincronizar(int fd) {
  return medir_sincronizacion([fd] { return hecho_o_ultimo(::FlushFileBuffers(asa_de(fd))); });
}

// NTFS journals its folders' changes itself; there is no call to flush a folder.
Resultado<void> sincronizar_carpeta(const QString &) { return {}; }

Resultado<void> sincronizar_datos(int fd) { return hecho_o_ultimo(::FlushFileBuffers(asa_de(fd))); }

qint64 nanosegundos_sincronizando() { return sincronizando_ns.load(); }

Resultado<void> renombrar(const QString &desde, const QString &hasta, bool reemplazar) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced; without
  // MOVEFILE_COPY_ALLOWED it never becomes a copy on another volume.
  const DWORD banderas = MOVEFILE_WRITE_THROUGH | (reemplazar ? MOVEFILE_REPLACE_EXISTING : 0);
  return hecho_o_ultimo(::MoveFileExW(ancha(desde).c_str(), ancha(hasta).c_str(), banderas));
}

Resultado<void> borrar(const QString &ruta) { return hecho_o_ultimo(::DeleteFileW(ancha(ruta).c_str())); }

namespace {

// MinGW's headers name neither the class nor its flags for the Windows 10 SDK this targets.
constexpr FILE_INFO_BY_HANDLE_CLASS RENOMBRE_EX = FILE_INFO_BY_HANDLE_CLASS(22);  // FileRenameInfoEx
constexpr DWORD RENOMBRE_REEMPLAZA = 0x1;                                         // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD RENOMBRE_POSIX = 0x2;                                             // FILE_RENAME_FLAG_POSIX_SEMANTICS

// FILE_RENAME_INFO as FileRenameInfoEx reads it: flags in the place of ReplaceIfExists.
struct RenombreEx {
  DWORD banderas;
  HANDLE raiz;
  DWORD largo;  // of the name, in bytes
  WCHAR nombre[1];
};
static_assert(offsetof(RenombreEx, raiz) == offsetof(FILE_RENAME_INFO, RootDirectory) &&
                  offsetof(RenombreEx, nombre) == offsetof(FILE_RENAME_INFO, FileName),
              "FILE_RENAME_INFO's layout");

// The rename of the file open as `h` over `hasta`, with POSIX semantics: a file others have open
// (sharing its deletion) is replaced, and stays open as the file it was, under no name. False with
// the last error set when it cannot; ERROR_INVALID_PARAMETER and its kin where the system or the
// volume has no such rename.
bool renombrar_posix(HANDLE h, const QString &hasta) {
  const std::wstring nombre = ancha(QFileInfo(hasta).absoluteFilePath());
  const size_t bytes = nombre.size() * sizeof(WCHAR);
  std::vector<char> datos(sizeof(RenombreEx) + bytes);
  auto *r = reinterpret_cast<RenombreEx *>(datos.data());
  r->banderas = RENOMBRE_REEMPLAZA | RENOMBRE_POSIX;
  r->raiz = nullptr;
  r->largo = DWORD(bytes);
  std::memcpy(r->nombre, nombre.c_str(), bytes + sizeof(WCHAR));
  return ::SetFileInformationByHandle(h, RENOMBRE_EX, r, DWORD(datos.size()));
}

bool sin_renombre_posix(DWORD e) {
  return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ||
         e == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

Resultado<SobreAbierto> renombrar_sobre_abierto(const QString &desde, int fd_desde, const QString &hasta, int *abierto,
                                                const std::function<bool()> &intacto) {
  if (!intacto()) return SobreAbierto::cambiado;
  // A handle of the file to rename with the right to do so, opened from the one already held (no
  // name looked up again).
  const HANDLE h = ::ReOpenFile(asa_de(fd_desde), DELETE | SYNCHRONIZE, COMPARTIR, 0);
  if (h != INVALID_HANDLE_VALUE) {
    const bool hecho = renombrar_posix(h, hasta);
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (hecho) return SobreAbierto::renombrado;
    if (!sin_renombre_posix(e)) return fallo_errno(errno_de(e));
  }
  // A classic rename replaces only a file that nobody has open: the source is let go, and looked
  // at again by its name, which still leads to it as it was read.
  cerrar_archivo(*abierto);
  *abierto = -1;
  if (!intacto()) return SobreAbierto::cambiado;
  if (const auto r = renombrar(desde, hasta, true); !r) return r.fallo();
  return SobreAbierto::renombrado;
}

// In UTF-16 units, as NTFS counts a name (255), and within the whole path's 260 characters
// (MAX_PATH, its terminating NUL included) once joined to the folder: a longer path is one that
// Explorer, players and most other programs, yt-dlp and ffmpeg among them, cannot open.
int nombre_max(const QString &carpeta) {
  DWORD max = 0;
  const QString absoluta = QDir::toNativeSeparators(QDir(carpeta).absolutePath());
  const std::wstring raiz = ancha(absoluta.left(3));
  int n = 255;
  if (::GetVolumeInformationW(raiz.c_str(), nullptr, 0, nullptr, &max, nullptr, nullptr, 0) && max > 0 && max < 255)
    n = int(max);
  const qsizetype separador = absoluta.endsWith(QLatin1Char('\\')) ? 0 : 1;
  return int(std::max<qsizetype>(1, std::min<qsizetype>(n, MAX_PATH - 1 - absoluta.size() - separador)));
}

// ---- Folders and files trusted as the user's own ----

namespace {

QString motivo(const QString &ruta, ClaseDeRuta clase, bool seguir, bool escritura) {
  HANDLE h = abrir_asa(ruta, FILE_READ_ATTRIBUTES | READ_CONTROL, OPEN_EXISTING, seguir);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (errno_de(e) == ENOENT) return QStringLiteral("%1 no existe").arg(ruta);
    return QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno_de(e)));
  }
  Visto v;
  const bool visto = mirar(h, v);
  const Permisos p = visto ? permisos(h) : Permisos{};
  ::CloseHandle(h);
  if (!visto || !p.visto) return QStringLiteral("no se pudo examinar %1").arg(ruta);
  if (es_enlace(v)) return QStringLiteral("%1 es un enlace simbólico").arg(ruta);
  if (clase == ClaseDeRuta::carpeta && !es_carpeta(v)) return QStringLiteral("%1 no es una carpeta").arg(ruta);
  if (clase == ClaseDeRuta::archivo && es_carpeta(v)) return QStringLiteral("%1 no es un archivo normal").arg(ruta);
  if (!p.del_usuario) return QStringLiteral("%1 es de otro usuario (%2)").arg(ruta, p.dueno);
  if (escritura && !p.escritor.isEmpty())
    return QStringLiteral("otros usuarios pueden escribir en %1 (%2)").arg(ruta, p.escritor);
  return {};
}

}  // namespace

QString motivo_no_es_del_usuario(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, false); }

bool es_carpeta_del_usuario(const QString &ruta) { return motivo(ruta, ClaseDeRuta::carpeta, true, false).isEmpty(); }

QString motivo_no_propia(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, true); }

QString motivo_camino_no_propio(const QString &base, const QString &ruta, ClaseDeRuta clase) {
  const QString b = QDir::cleanPath(QDir::fromNativeSeparators(base));
  const QString r = QDir::cleanPath(QDir::fromNativeSeparators(ruta));
  const QString prefijo = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
  if (r.compare(b, Qt::CaseInsensitive) != 0 && !r.startsWith(prefijo, Qt::CaseInsensitive))
    return QStringLiteral("%1 no está dentro de %2").arg(r, b);
  const QStringList partes = r.mid(prefijo.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (QString m = motivo(b, partes.isEmpty() ? clase : ClaseDeRuta::carpeta, true, true); !m.isEmpty()) return m;
  QString actual = b;
  for (qsizetype i = 0; i < partes.size(); ++i) {
    actual = QDir(actual).filePath(partes[i]);
    if (QString m = motivo(actual, i + 1 == partes.size() ? clase : ClaseDeRuta::carpeta, false, true); !m.isEmpty())
      return m;
  }
  return {};
}

int abrir_propio_para_leer(const QString &ruta) { return abrir_normal_para_leer(ruta, false).valor_o(-1); }

Resultado<int> abrir_lista_propia(const QString &ruta, qint64 max_bytes) {
  HANDLE h = abrir_asa(ruta, GENERIC_READ | READ_CONTROL, OPEN_EXISTING, false);
  if (h == INVALID_HANDLE_VALUE) {
    const int e = errno_de(::GetLastError());
    if (e == ENOENT) return -1;
    return Fallo{QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(e)), e};
  }
  QString motivo_;
  Visto v;
  const bool visto = mirar(h, v);
  const Permisos p = visto ? permisos(h) : Permisos{};
  if (!visto || !p.visto)
    motivo_ = QStringLiteral("no se pudo examinar %1").arg(ruta);
  else if (es_enlace(v))
    motivo_ = QStringLiteral("%1 es un enlace simbólico").arg(ruta);
  else if (!es_normal(v) || ::GetFileType(h) != FILE_TYPE_DISK)
    motivo_ = QStringLiteral("%1 no es un archivo normal").arg(ruta);
  else if (!p.del_usuario)
    motivo_ = QStringLiteral("%1 es de otro usuario (%2)").arg(ruta, p.dueno);
  else if (!p.escritor.isEmpty())
    motivo_ = QStringLiteral("otros usuarios pueden escribir en %1 (%2)").arg(ruta, p.escritor);
  else if (tamano(v) > max_bytes)
    motivo_ = QStringLiteral("%1 mide %2 bytes, más de los %3 que puede medir").arg(ruta).arg(tamano(v)).arg(max_bytes);
  if (!motivo_.isEmpty()) {
    ::CloseHandle(h);
    return Fallo{motivo_};
  }
  return descriptor_de(h, _O_RDONLY | _O_BINARY);
}

Resultado<void> preparar_carpeta_privada(const QString &ruta) {
  if (!existe_entrada(ruta)) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    if (!::CreateDirectoryW(ancha(ruta).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const int e = errno_de(::GetLastError());
      return Fallo{QStringLiteral("no se pudo crear %1 (%2)").arg(ruta, texto_errno(e)), e};
    }
  }
  // Opened without following a reparse point, so the folder checked is the folder closed to others.
  HANDLE h = abrir_asa(ruta, FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | WRITE_OWNER, OPEN_EXISTING, false);
  if (h == INVALID_HANDLE_VALUE) {
    const int e = errno_de(::GetLastError());
    const QString m = motivo(ruta, ClaseDeRuta::carpeta, false, false);
    return Fallo{m.isEmpty() ? QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(e)) : m};
  }
  Visto v;
  QString m;
  const Permisos p = mirar(h, v) ? permisos(h) : Permisos{};
  if (!p.visto)
    m = QStringLiteral("no se pudo examinar %1").arg(ruta);
  else if (es_enlace(v))
    m = QStringLiteral("%1 es un enlace simbólico").arg(ruta);
  else if (!es_carpeta(v))
    m = QStringLiteral("%1 no es una carpeta").arg(ruta);
  else if (!p.del_usuario)
    m = QStringLiteral("%1 es de otro usuario (%2)").arg(ruta, p.dueno);
  else if (!p.escritor.isEmpty() && !cerrar_a_otros(h))
    m = QStringLiteral("no se pudo cerrar %1 a otros usuarios").arg(ruta);
  ::CloseHandle(h);
  if (!m.isEmpty()) return Fallo{m};
  return {};
}

Resultado<QString> carpeta_privada_en(const QString &base) {
  const QString fija = QDir(base).filePath(QStringLiteral("ondavox-%1").arg(texto_sid(usuario().sid())));
  const bool usable = !existe_entrada(fija) || motivo_no_propia(fija, ClaseDeRuta::carpeta).isEmpty();
  if (usable && QFileInfo(base).isDir() && preparar_carpeta_privada(fija)) return fija;
  for (int intento = 0; intento < 100; ++intento) {
    const QString nueva =
        fija + QStringLiteral("-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    if (::CreateDirectoryW(ancha(nueva).c_str(), nullptr)) {
      if (preparar_carpeta_privada(nueva)) return nueva;
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return Fallo{QStringLiteral("no se pudo crear una carpeta propia en %1").arg(base)};
}

QString motivo_de_escritura(int error) {
  if (error == ENOSPC) return QStringLiteral("disco lleno (%1)").arg(texto_errno(error));
  return QStringLiteral("no se pudo escribir (%1)").arg(texto_errno(error));
}

// ---- Removing and trashing only the file that was looked at ----

Resultado<void> borrar_si_es(const QString &ruta, const EstadoArchivo &visto) {
  const auto ahora = estado_de_entrada(ruta);
  if (!ahora) return fallo_errno(errno);
  if (*ahora != visto || !ahora->archivo_normal) return fallo_errno(ESTALE);
  return borrar(ruta);
}

namespace {

// How many names the file has, looked at through one of them; -1 when unknown.
qint64 nombres_de(const QString &ruta) {
  const auto v = mirar_ruta(ruta, false);
  return v ? qint64(v->info.nNumberOfLinks) : -1;
}

// Whether the folder still lists the name: a file removed while another program has it open stays
// listed (and cannot be opened) until that program lets it go.
bool listado(const QString &ruta) {
  WIN32_FIND_DATAW d;
  const HANDLE h = ::FindFirstFileExW(ancha(ruta).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return true;
}

// The shell's Recycle Bin for one file, without a word to the user: true when the shell says it
// did the job (which is not yet proof that the file is in the bin).
bool reciclar(const QString &ruta) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring de = ancha(QFileInfo(ruta).absoluteFilePath());
  de.push_back(L'\0');  // a list of names, ended by an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = de.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NO_UI | FOF_FILESONLY | FOF_NORECURSION;
  const bool hecho = ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
  if (SUCCEEDED(com)) ::CoUninitialize();
  return hecho;
}

}  // namespace

Resultado<EnPapelera> mover_a_la_papelera(const QString &ruta, const EstadoArchivo &visto) {
  // The Recycle Bin is the shell's, and the shell deletes a file outright where it cannot recycle
  // it (a volume without a bin, a file larger than the bin takes, a bin it cannot make), without a
  // word when asked to be silent. So the file looked at first gets a second, hidden name beside it
  // (a hard link): that it is the file looked at is checked on that name, the file counts as in
  // the bin only once its own name has left the folder while it kept as many names, and through
  // the hidden name it is put back when the shell did anything else.
  const auto antes = estado_de_entrada(ruta);
  if (!antes || *antes != visto) return EnPapelera::cambiado;
  const QString carpeta = QFileInfo(QFileInfo(ruta).absoluteFilePath()).path();
  QString resguardo;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int intento = 0; intento < 100 && error == ERROR_ALREADY_EXISTS; ++intento) {
    resguardo = QDir(carpeta).filePath(
        QStringLiteral(".ondavox-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    error =
        ::CreateHardLinkW(ancha(resguardo).c_str(), ancha(ruta).c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
  }
  if (error != ERROR_SUCCESS)
    return Fallo{
        QStringLiteral("no se le pudo dar el segundo nombre que lo resguarda (%1)").arg(texto_errno(errno_de(error))),
        errno_de(error)};
  // The new name changed the file's change time; which file it is, its size and its contents'
  // time tell whether the name still led to the file looked at. Nothing of it is held open past
  // this look: a file removed while a handle is open stays until that handle goes.
  const auto enlazado = estado_de_entrada(resguardo);
  if (!enlazado || !(enlazado->identidad == visto.identidad) || enlazado->tamano != visto.tamano ||
      enlazado->modificado_ns != visto.modificado_ns || !enlazado->archivo_normal) {
    borrar(resguardo);
    return EnPapelera::cambiado;
  }
  // The bin takes a file by renaming it, which keeps its count of names; a removal takes one.
  const qint64 nombres_antes = nombres_de(resguardo);
  const bool dicho = reciclar(ruta);
  const qint64 nombres = nombres_de(resguardo);
  if (!listado(ruta) && nombres_antes >= 2) {
    if (nombres == nombres_antes) {
      borrar(resguardo);
      return EnPapelera::movido;
    }
    // Deleted outright, or gone with a file put in its place: the hidden name holds it still,
    // and takes its own name back.
    if (nombres == nombres_antes - 1 && renombrar(resguardo, ruta, false))
      return Fallo{QStringLiteral("la papelera de reciclaje no puede recogerlo; se deja donde estaba")};
  } else if (const auto ahora = estado_de_entrada(ruta); ahora && ahora->identidad == visto.identidad) {
    // Still in its place, and no removal pending on it (that would keep it from being opened).
    borrar(resguardo);
    return Fallo{dicho ? QStringLiteral("la papelera de reciclaje no lo recogió")
                       : QStringLiteral("el sistema no lo movió a la papelera de reciclaje")};
  }
  // Its name is taken, or going once another program lets it go: the recording stays under the
  // hidden name, which is said.
  return Fallo{QStringLiteral("la papelera de reciclaje no pudo recogerlo, y su nombre sigue ocupado; queda en ") +
               resguardo};
}

namespace {

// A name checked (`motivo` empty) opened and described from its handle: a folder to look in, or a
// file to read and run. Windows has no mode bit for running: a trusted file of ours may run.
AbiertoPropio abierto_de(const QString &ruta, ClaseDeRuta clase, QString motivo) {
  AbiertoPropio r;
  if (!motivo.isEmpty()) {
    if (existe_entrada(ruta)) r.motivo = std::move(motivo);
    return r;
  }
  int fd = -1, error = 0;
  if (clase == ClaseDeRuta::carpeta) {
    const auto abierta = abrir_carpeta(ruta);
    fd = abierta.valor_o(-1);
    error = abierta.codigo();
  } else {
    const auto abierto = abrir_normal_para_leer(ruta, false);
    fd = abierto.valor_o(-1);
    error = abierto.codigo();
  }
  Visto v;
  if (fd < 0 || !mirar(asa_de(fd), v)) {
    if (fd >= 0) ::_close(fd);
    if (error != ENOENT) r.motivo = QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(error));
    return r;
  }
  r.fd = fd;
  r.info.identidad = identidad(v);
  r.info.tamano = tamano(v);
  r.info.archivo_normal = es_normal(v);
  r.info.del_usuario = true;  // checked above
  const qint64 cambio = ns_de(v.basica.ChangeTime);
  r.info.cambio_s = cambio / 1000000000;
  r.info.cambio_ns = cambio % 1000000000;
  r.enlaces = qint64(v.info.nNumberOfLinks);
  r.ejecutable = r.info.archivo_normal;
  return r;
}

}  // namespace

AbiertoPropio abrir_camino_propio(const QString &base, const QString &ruta, ClaseDeRuta clase) {
  return abierto_de(ruta, clase, motivo_camino_no_propio(base, ruta, clase));
}

AbiertoPropio abrir_programa_en(const AbiertoPropio &carpeta, const QString &ruta_carpeta, const QString &nombre) {
  if (carpeta.fd < 0) return {};
  const QString ruta = QDir(ruta_carpeta).filePath(nombre);
  AbiertoPropio r = abierto_de(ruta, ClaseDeRuta::archivo, motivo_no_propia(ruta, ClaseDeRuta::archivo));
  if (r.fd >= 0 && r.enlaces != 1) {
    ::_close(r.fd);
    r.fd = -1;
    r.motivo = QStringLiteral("%1 tiene %2 nombres (enlaces duros)").arg(ruta).arg(r.enlaces);
  }
  return r;
}
