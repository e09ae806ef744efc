// The stand-in tool of the Windows tests (yt-dlp.exe, ffmpeg.exe, node.exe... under another name
// each), the counterpart of the shell scripts the Linux tests write. What it does is read from
// NAME.txt beside it (ProgramasDePrueba::sustituto writes it), or, for a copy that runs under a name
// of someone else's choosing (a release the program downloads, installs and runs), from the end of
// its own file (sustituto_con writes it there: the text, its length in 8 hexadecimal digits, then
// "@@ajustes@@"). One "key=value" a line, "\n" for a line break in a value:
//   version, codigo_version  with --version as its first argument: prints version, ends with that code
//   si_termina_en, salida_si when its last argument ends with si_termina_en: prints salida_si, ends with 0
//   esperar_con, esperar_a   when one of its arguments is esperar_con: waits (at most 60 s) for the
//                            file esperar_a to exist before it ends
//   parcial                  a name: writes "datos" to that file in the folder of the argument after -o
//                            (a download's template), as a download stopped halfway leaves it
//   nieto, nieto_ms          a file to write the process id of a grandchild to: this program started
//                            again, holding its standard output and error, that ignores the requests to
//                            end and runs until it is killed, or for nieto_ms
//   pid                      a file to write its process id to
//   argumentos               a file to write its arguments to, one a line (anadir_argumentos: appended),
//                            after the line `marca` when it is set
//   espera_ms                how long to wait before printing
//   salida                   what to print; "%ultimo%" is the last part of its last argument
//   repetir                  then prints this line over and over, without end
//   colgar                   1: then runs until it is killed (ignoring the requests to end), appending
//                            "x" every 50 ms to the file
//                            `escribir` names ("%ultimo%": the file its last argument names)
//   codigo                   its exit code otherwise
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {
std::string utf8(const std::wstring &w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring ancho(const std::string &s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string leer(const std::wstring &ruta) {
  std::string texto;
  FILE *f = _wfopen(ruta.c_str(), L"rb");
  if (!f) return texto;
  char bloque[65536];
  for (size_t n; (n = std::fread(bloque, 1, sizeof bloque, f)) > 0;) texto.append(bloque, n);
  std::fclose(f);
  return texto;
}

// The settings carried at the end of its own file, if any.
bool ajustes_propios(const std::string &propio, std::string *texto) {
  static const std::string marca = "@@ajustes@@";
  if (propio.size() < 8 + marca.size() || propio.compare(propio.size() - marca.size(), marca.size(), marca) != 0)
    return false;
  const size_t largo = std::strtoul(propio.substr(propio.size() - marca.size() - 8, 8).c_str(), nullptr, 16);
  if (largo > propio.size() - marca.size() - 8) return false;
  *texto = propio.substr(propio.size() - marca.size() - 8 - largo, largo);
  return true;
}

std::map<std::string, std::string> leer_ajustes(const std::string &texto) {
  std::map<std::string, std::string> r;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fin = texto.find('\n', inicio);
    if (fin == std::string::npos) fin = texto.size();
    const std::string linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    const size_t igual = linea.find('=');
    if (igual == std::string::npos) continue;
    std::string valor;
    for (size_t i = igual + 1; i < linea.size(); ++i) {
      if (linea[i] == '\\' && i + 1 < linea.size() && linea[i + 1] == 'n') {
        valor += '\n';
        ++i;
      } else {
        valor += linea[i];
      }
    }
    r[linea.substr(0, igual)] = valor;
  }
  return r;
}

void escribir(const std::string &ruta, const std::string &texto, const wchar_t *modo) {
  if (FILE *f = _wfopen(ancho(ruta).c_str(), modo)) {
    std::fwrite(texto.data(), 1, texto.size(), f);
    std::fclose(f);
  }
}

// What a console program may be asked to end by (Ctrl+C, Ctrl+Break, the console closing): all
// ignored, as a tool that hangs would.
BOOL WINAPI ignorar(DWORD) { return TRUE; }

// This program again, with "--nieto" and its own standard handles: what it starts goes into the
// job it is in, as a real tool's children do.
DWORD iniciar_nieto(const std::wstring &propio) {
  std::wstring linea = L"\"" + propio + L"\" --nieto";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(propio.c_str(), linea.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

std::string reemplazar(std::string s, const std::string &que, const std::string &por) {
  for (size_t p = 0; (p = s.find(que, p)) != std::string::npos; p += por.size()) s.replace(p, que.size(), por);
  return s;
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));

  std::wstring propio(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, propio.data(), DWORD(propio.size()));
    if (n < propio.size()) {
      propio.resize(n);
      break;
    }
    propio.resize(propio.size() * 2);
  }
  std::string texto;
  if (!ajustes_propios(leer(propio), &texto)) texto = leer(propio.substr(0, propio.rfind(L'.')) + L".txt");
  auto ajustes = leer_ajustes(texto);
  auto ajuste = [&](const char *clave) {
    const auto it = ajustes.find(clave);
    return it == ajustes.end() ? std::string() : it->second;
  };

  if (!args.empty() && args[0] == "--nieto") {
    SetConsoleCtrlHandler(ignorar, TRUE);
    const std::string ms = ajuste("nieto_ms");
    Sleep(ms.empty() ? INFINITE : DWORD(std::atoi(ms.c_str())));
    return 0;
  }
  if (!args.empty() && args[0] == "--version" && (ajustes.count("version") || ajustes.count("codigo_version"))) {
    if (ajustes.count("version")) std::printf("%s\n", ajuste("version").c_str());
    return std::atoi(ajuste("codigo_version").c_str());
  }
  const std::string final = ajuste("si_termina_en");
  if (!final.empty() && !args.empty() && args.back().size() >= final.size() &&
      args.back().compare(args.back().size() - final.size(), final.size(), final) == 0) {
    std::printf("%s\n", ajuste("salida_si").c_str());
    return 0;
  }
  if (ajustes.count("parcial")) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "-o") continue;
      const size_t barra = args[i + 1].find_last_of("/\\");
      if (barra != std::string::npos) escribir(args[i + 1].substr(0, barra + 1) + ajuste("parcial"), "datos", L"wb");
    }
  }
  if (ajustes.count("nieto")) escribir(ajuste("nieto"), std::to_string(iniciar_nieto(propio)) + "\n", L"wb");
  if (ajustes.count("pid")) escribir(ajuste("pid"), std::to_string(GetCurrentProcessId()) + "\n", L"wb");
  std::string lista = ajustes.count("marca") ? ajuste("marca") + "\n" : std::string();
  for (const auto &a : args) lista += a + "\n";
  if (ajustes.count("argumentos")) escribir(ajuste("argumentos"), lista, L"wb");
  if (ajustes.count("anadir_argumentos")) escribir(ajuste("anadir_argumentos"), lista, L"ab");
  if (ajustes.count("espera_ms")) Sleep(DWORD(std::atoi(ajuste("espera_ms").c_str())));
  if (ajustes.count("esperar_con"))
    for (const auto &a : args)
      if (a == ajuste("esperar_con"))
        for (int i = 0; i < 1200 && GetFileAttributesW(ancho(ajuste("esperar_a")).c_str()) == INVALID_FILE_ATTRIBUTES;
             ++i)
          Sleep(50);
  std::string ultimo = args.empty() ? std::string() : args.back();
  if (ajustes.count("salida")) {
    const size_t barra = ultimo.find_last_of("/\\");
    const std::string parte = barra == std::string::npos ? ultimo : ultimo.substr(barra + 1);
    std::printf("%s\n", reemplazar(ajuste("salida"), "%ultimo%", parte).c_str());
    std::fflush(stdout);
  }
  if (ajustes.count("repetir")) {
    const std::string linea = ajuste("repetir") + "\n";
    while (std::fwrite(linea.data(), 1, linea.size(), stdout) == linea.size()) {
    }
    return 1;
  }
  if (ajuste("colgar") == "1") {
    SetConsoleCtrlHandler(ignorar, TRUE);
    std::string destino = ajuste("escribir");
    if (destino == "%ultimo%") destino = ultimo.rfind("file:", 0) == 0 ? ultimo.substr(5) : ultimo;
    for (;;) {
      if (!destino.empty()) escribir(destino, "x", L"ab");
      Sleep(50);
    }
  }
  return std::atoi(ajuste("codigo").c_str());
}
