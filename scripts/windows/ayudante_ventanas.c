/* What scripts/windows/prueba-instalador does to windows as a user would, under Wine:
 *   cerrar TITLE        posts WM_CLOSE to the top-level window of that title (what its close
 *                       button sends) and waits up to 10 s for its process to end; prints the
 *                       milliseconds from the request to the end. Exit 0 ended, 1 no such window,
 *                       2 still running.
 *   pulsar PART         clicks the default button (Next, Install, Finish) of the visible window
 *                       whose title holds PART, once it is enabled (waits up to 20 s for both).
 *   texto PART ID       prints the text of the control ID inside that window (1006: the status
 *                       line of an NSIS installer's progress page).
 *   textos PART         prints the text of every visible control inside that window, a line each.
 * Built by the test with MinGW (-municode). */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

struct busqueda {
  const wchar_t *parte;
  HWND encontrada;
  int id;
};

static BOOL CALLBACK por_titulo(HWND w, LPARAM p) {
  struct busqueda *b = (struct busqueda *)p;
  wchar_t titulo[512];
  if (IsWindowVisible(w) && GetWindowTextW(w, titulo, 512) > 0 && wcsstr(titulo, b->parte)) {
    b->encontrada = w;
    return FALSE;
  }
  return TRUE;
}

static BOOL CALLBACK por_id(HWND w, LPARAM p) {
  struct busqueda *b = (struct busqueda *)p;
  if (GetDlgCtrlID(w) == b->id && IsWindowVisible(w)) {
    b->encontrada = w;
    return FALSE;
  }
  return TRUE;
}

static void escribir(const wchar_t *texto);

static BOOL CALLBACK escribir_texto(HWND w, LPARAM p) {
  (void)p;
  wchar_t texto[4096] = L"";
  if (IsWindowVisible(w) && SendMessageW(w, WM_GETTEXT, 4096, (LPARAM)texto) > 0) escribir(texto);
  return TRUE;
}

static HWND ventana_con(const wchar_t *parte, int espera_ms) {
  for (int t = 0;; t += 100) {
    struct busqueda b = {parte, NULL, 0};
    EnumWindows(por_titulo, (LPARAM)&b);
    if (b.encontrada || t >= espera_ms) return b.encontrada;
    Sleep(100);
  }
}

static void escribir(const wchar_t *texto) {
  char utf8[16384];
  const int n = WideCharToMultiByte(CP_UTF8, 0, texto, -1, utf8, sizeof utf8, NULL, NULL);
  if (n > 1) fwrite(utf8, 1, (size_t)(n - 1), stdout);
  fputc('\n', stdout);
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && wcscmp(argv[1], L"cerrar") == 0) {
    const HWND w = FindWindowW(NULL, argv[2]);
    if (!w) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    const HANDLE proceso = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!proceso) return 1;
    LARGE_INTEGER frecuencia, inicio, fin;
    QueryPerformanceFrequency(&frecuencia);
    QueryPerformanceCounter(&inicio);
    PostMessageW(w, WM_CLOSE, 0, 0);
    const DWORD r = WaitForSingleObject(proceso, 10000);
    QueryPerformanceCounter(&fin);
    printf("%lld\n", (long long)((fin.QuadPart - inicio.QuadPart) * 1000 / frecuencia.QuadPart));
    return r == WAIT_OBJECT_0 ? 0 : 2;
  }
  if (argc == 3 && wcscmp(argv[1], L"pulsar") == 0) {
    const HWND w = ventana_con(argv[2], 20000);
    if (!w) return 1;
    const HWND boton = GetDlgItem(w, IDOK);
    for (int t = 0; !(boton && IsWindowEnabled(boton) && IsWindowVisible(boton)); t += 100) {
      if (t >= 20000) return 2;
      Sleep(100);
    }
    SendMessageW(boton, BM_CLICK, 0, 0);
    return 0;
  }
  if (argc == 4 && wcscmp(argv[1], L"texto") == 0) {
    const HWND w = ventana_con(argv[2], 20000);
    if (!w) return 1;
    struct busqueda b = {NULL, NULL, _wtoi(argv[3])};
    EnumChildWindows(w, por_id, (LPARAM)&b);
    if (!b.encontrada) return 2;
    wchar_t texto[1024] = L"";
    SendMessageW(b.encontrada, WM_GETTEXT, 1024, (LPARAM)texto);
    escribir(texto);
    return 0;
  }
  if (argc == 3 && wcscmp(argv[1], L"textos") == 0) {
    const HWND w = ventana_con(argv[2], 20000);
    if (!w) return 1;
    EnumChildWindows(w, escribir_texto, 0);
    return 0;
  }
  fprintf(stderr, "usage: ayudante cerrar TITLE | pulsar PART | texto PART ID | textos PART\n");
  return 64;
}
