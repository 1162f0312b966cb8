// The Windows side of the platform seam, and comun's files and console lines on it. Paths and
// environment values are UTF-8 inside the agent and UTF-16 at the system's calls.
#ifdef _WIN32
#include "comun/plataforma.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qvl {

namespace {

std::wstring ancho(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string estrecho(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's message for an error code, in one line.
std::string mensaje(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s = n ? estrecho(std::wstring_view(buf, n)) : "error " + std::to_string(err);
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

Error falloSistema(const std::string& que, const std::string& ruta) {
  return Fallo(que + " " + ruta + ": " + mensaje(GetLastError()));
}

class Manejador {
 public:
  explicit Manejador(HANDLE h) : h_(h) {}
  ~Manejador() {
    if (valido()) CloseHandle(h_);
  }
  Manejador(const Manejador&) = delete;
  Manejador& operator=(const Manejador&) = delete;
  bool valido() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool escribirTodo(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    DWORD trozo = n > (1u << 30) ? (1u << 30) : DWORD(n);
    DWORD escritos = 0;
    if (!WriteFile(h, p, trozo, &escritos, nullptr)) return false;
    p += escritos;
    n -= escritos;
  }
  return true;
}

// The current user's SID as text ("S-1-5-21-..."), or "" when it cannot be read.
std::string sidUsuario() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  Manejador t(token);
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::string buf(n, '\0');
  if (n == 0 || !GetTokenInformation(token, TokenUser, buf.data(), n, &n)) return "";
  wchar_t* texto = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &texto))
    return "";
  std::string s = estrecho(texto);
  LocalFree(texto);
  return s;
}

// A protected DACL that grants the current user alone full control: the closest equivalent of
// mode 0600 (no inherited entries, so the folder's grants to other users do not apply).
class SoloDuenoSD {
 public:
  SoloDuenoSD() {
    static const std::string sid = sidUsuario();
    if (sid.empty()) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + ancho(sid) + L")";
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                         nullptr);
  }
  ~SoloDuenoSD() {
    if (sd_) LocalFree(sd_);
  }
  SoloDuenoSD(const SoloDuenoSD&) = delete;
  SoloDuenoSD& operator=(const SoloDuenoSD&) = delete;
  // Attributes for CreateFileW, or nullptr (the folder's defaults) when no SID was found.
  SECURITY_ATTRIBUTES* atributos() {
    if (!sd_) return nullptr;
    sa_ = {sizeof sa_, sd_, FALSE};
    return &sa_;
  }
  // Sets the DACL on a file that already exists.
  bool aplicar(const std::wstring& ruta) {
    if (!sd_) return false;
    BOOL presente = FALSE, defecto = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd_, &presente, &dacl, &defecto)) return false;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    return SetFileSecurityW(ruta.c_str(), DACL_SECURITY_INFORMATION, &sd);
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

// Writes to a console as UTF-16, which cmd.exe and PowerShell show whatever their code page;
// to a file or a pipe as the UTF-8 bytes themselves.
void lineaA(DWORD cual, std::string_view linea) {
  HANDLE h = GetStdHandle(cual);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  std::string buf(linea);
  buf.push_back('\n');
  DWORD modo = 0;
  if (GetConsoleMode(h, &modo)) {
    std::wstring w = ancho(buf);
    DWORD escritos = 0;
    WriteConsoleW(h, w.data(), DWORD(w.size()), &escritos, nullptr);
    return;
  }
  escribirTodo(h, buf.data(), buf.size());
}

}  // namespace

std::string Entorno(const char* nombre) {
  const std::wstring n = ancho(nombre);
  std::wstring v(256, L'\0');
  for (int intento = 0; intento < 3; ++intento) {
    DWORD largo = GetEnvironmentVariableW(n.c_str(), v.data(), DWORD(v.size()));
    if (largo == 0) return "";  // unset, or set to nothing
    if (largo < v.size()) return estrecho(std::wstring_view(v.data(), largo));
    v.resize(largo);  // too small: `largo` counts the terminating zero
  }
  return "";
}

std::string DirectorioCasa() {
  std::string h = Entorno("USERPROFILE");
  if (!h.empty()) return h;
  std::string unidad = Entorno("HOMEDRIVE"), ruta = Entorno("HOMEPATH");
  if (!unidad.empty() && !ruta.empty()) return unidad + ruta;
  return "";
}

std::string NombreHost() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) {
    n = sizeof buf / sizeof buf[0];
    if (!GetComputerNameW(buf, &n)) return "";
  }
  return estrecho(std::wstring_view(buf, n));
}

Resultado<void> CrearDirectorio(const std::string& dir) {
  if (dir.empty()) return {};
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find_first_of("/\\", i);
    if (j == std::string::npos) j = dir.size();
    const std::string parcial = dir.substr(0, j);
    // A drive ("C:") or a leading separator is no folder to make.
    const bool unidad = parcial.size() == 2 && parcial[1] == ':';
    if (!parcial.empty() && !unidad && !CreateDirectoryW(ancho(parcial).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED)
      return falloSistema("mkdir", parcial);
    i = j + 1;
  }
  DWORD atr = GetFileAttributesW(ancho(dir).c_str());
  if (atr == INVALID_FILE_ATTRIBUTES || !(atr & FILE_ATTRIBUTE_DIRECTORY))
    return Fallo("mkdir " + dir + ": no es un directorio");
  return {};
}

Resultado<void> AnadirLinea(const std::string& ruta, std::string_view linea,
                            const std::string& dir) {
  SoloDuenoSD sd;
  const std::wstring w = ancho(ruta);
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, as O_APPEND.
  auto abrir = [&] {
    return CreateFileW(w.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sd.atributos(),
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = abrir();
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND && !dir.empty() &&
      CrearDirectorio(dir))
    h = abrir();
  Manejador f(h);
  if (!f.valido()) return falloSistema("open", ruta);
  std::string buf;
  buf.reserve(linea.size() + 1);
  buf.append(linea);
  buf.push_back('\n');
  if (!escribirTodo(f.get(), buf.data(), buf.size())) return falloSistema("write", ruta);
  return {};
}

Resultado<std::string> LeerFichero(const std::string& ruta) {
  Manejador f(CreateFileW(ancho(ruta).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valido()) return falloSistema("open", ruta);
  std::string datos;
  char buf[65536];
  for (;;) {
    DWORD leidos = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &leidos, nullptr)) return falloSistema("read", ruta);
    if (leidos == 0) break;
    datos.append(buf, leidos);
  }
  return datos;
}

void LineaSalida(std::string_view linea) { lineaA(STD_OUTPUT_HANDLE, linea); }

void LineaError(std::string_view linea) { lineaA(STD_ERROR_HANDLE, linea); }

}  // namespace qvl

namespace qvl::plataforma {

namespace {
// Set by main's call before any thread starts; later calls (with none) leave it as it is.
void (*terminar)() = nullptr;

// The lines still queued are written, the standard streams flushed, and the process ends.
[[noreturn]] void salir() {
  if (terminar) terminar();
  std::fflush(nullptr);
  std::_Exit(0);
}

// Windows calls this on a thread of its own, so the log writers can still drain from here.
BOOL WINAPI alControl(DWORD evento) {
  switch (evento) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      salir();
  }
  return FALSE;
}

// Run as a service. The service control manager starts the program as it is (the whole agent,
// in main's thread); the dispatcher lives on a thread of its own and only reports the state and
// turns a stop into the same drained end as Ctrl-C. A failure of the agent ends the process
// without reporting "stopped", which the manager treats as a crash: its recovery settings
// restart the service.
SERVICE_STATUS_HANDLE estadoServicio = nullptr;

void informar(DWORD estado, DWORD espera = 0) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = estado;
  st.dwControlsAccepted =
      estado == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  st.dwWin32ExitCode = NO_ERROR;
  st.dwWaitHint = espera;
  SetServiceStatus(estadoServicio, &st);
}

DWORD WINAPI alControlServicio(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The drain waits at most a couple of seconds; the hint covers it.
      informar(SERVICE_STOP_PENDING, 5000);
      if (terminar) terminar();
      std::fflush(nullptr);
      informar(SERVICE_STOPPED);
      std::_Exit(0);
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI principalServicio(DWORD, wchar_t**) {
  estadoServicio = RegisterServiceCtrlHandlerExW(L"", alControlServicio, nullptr);
  if (estadoServicio) informar(SERVICE_RUNNING);
  // The agent runs in main's thread; this one only has to stay until the process ends.
  Sleep(INFINITE);
}

// True when the service control manager (services.exe) started this process. Asked before
// connecting the dispatcher, so that a program run from a console never has a thread in the
// middle of a call to the manager when it ends: Wine takes some ten seconds to refuse such a
// call, and a process that ends during it gets Wine's complaint on its standard error.
bool hijoDelGestor() {
  HANDLE foto = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (foto == INVALID_HANDLE_VALUE) return true;  // cannot tell: offering costs nothing on Windows
  auto recorrer = [foto](auto&& ver) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL hay = Process32FirstW(foto, &e); hay; hay = Process32NextW(foto, &e)) ver(e);
  };
  const DWORD yo = GetCurrentProcessId();
  DWORD padre = 0;
  std::wstring nombrePadre;
  recorrer([&](const PROCESSENTRY32W& e) {
    if (e.th32ProcessID == yo) padre = e.th32ParentProcessID;
  });
  recorrer([&](const PROCESSENTRY32W& e) {
    if (padre != 0 && e.th32ProcessID == padre) nombrePadre = e.szExeFile;
  });
  CloseHandle(foto);
  return _wcsicmp(nombrePadre.c_str(), L"services.exe") == 0;
}

// Offers the process to the service control manager when the manager started it. Nothing waits
// for the answer; the dispatcher's thread reports the service running as soon as it connects.
void ofrecerServicio() {
  if (!hijoDelGestor()) return;
  try {
    std::thread([] {
      static wchar_t nombre[] = L"";
      SERVICE_TABLE_ENTRYW tabla[] = {{nombre, principalServicio}, {nullptr, nullptr}};
      StartServiceCtrlDispatcherW(tabla);
    }).detach();
  } catch (...) {
    // No thread for the dispatcher: the agent runs as a console program.
  }
}
}  // namespace

void PrepararProceso(void (*alTerminar)()) {
  if (alTerminar) terminar = alTerminar;
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  SetConsoleCtrlHandler(alControl, TRUE);
  // Only main's call (the one with a drain) may take the dispatcher: it connects once a process.
  if (alTerminar) ofrecerServicio();
}

int64_t TamanoFichero(const std::string& ruta) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(ancho(ruta).c_str(), GetFileExInfoStandard, &d)) return -1;
  return (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

std::vector<std::string> RutasIdMaquina() { return {}; }

Resultado<void> EscribirSoloDueno(const std::string& ruta, std::string_view datos) {
  SoloDuenoSD sd;
  const std::wstring w = ancho(ruta);
  Manejador f(CreateFileW(w.c_str(), GENERIC_WRITE, 0, sd.atributos(), CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valido()) return falloSistema("open", ruta);
  // A file left by an earlier run keeps its old ACL through CREATE_ALWAYS; narrow it too.
  if (GetLastError() == ERROR_ALREADY_EXISTS) sd.aplicar(w);
  if (!escribirTodo(f.get(), datos.data(), datos.size())) return falloSistema("write", ruta);
  return {};
}

Resultado<void> Reemplazar(const std::string& de, const std::string& a) {
  if (!MoveFileExW(ancho(de).c_str(), ancho(a).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fallo("rename " + de + " " + a + ": " + mensaje(GetLastError()));
  return {};
}

bool SoloDueno(const std::string& ruta) {
  static const std::string sid = sidUsuario();
  DWORD n = 0;
  const std::wstring w = ancho(ruta);
  GetFileSecurityW(w.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &n);
  if (n == 0) return false;
  std::string buf(n, '\0');
  auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(buf.data());
  if (!GetFileSecurityW(w.c_str(), DACL_SECURITY_INFORMATION, sd, n, &n)) return false;
  BOOL presente = FALSE, defecto = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &presente, &dacl, &defecto) || !presente || !dacl)
    return false;  // no DACL at all grants everyone everything
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID quien = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    wchar_t* texto = nullptr;
    if (!ConvertSidToStringSidW(quien, &texto)) return false;
    const bool suyo = estrecho(texto) == sid;
    LocalFree(texto);
    if (!suyo) return false;
  }
  return true;
}

bool PeerCerro(Socket s) {
  WSAPOLLFD p{SOCKET(s), POLLRDNORM, 0};
  if (WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  // Readable: either data, which is no hang-up, or the peer's end, which a peek reads as 0.
  char c;
  return (p.revents & POLLRDNORM) && ::recv(SOCKET(s), &c, 1, MSG_PEEK) == 0;
}

long RecibirConEspera(Socket s, char* buf, size_t n, int esperaMs) {
  WSAPOLLFD p{SOCKET(s), POLLRDNORM, 0};
  if (WSAPoll(&p, 1, esperaMs) <= 0) return -1;
  int r = ::recv(SOCKET(s), buf, int(n > 1u << 30 ? 1u << 30 : n), 0);
  return r < 0 ? -1 : long(r);
}

unsigned Nucleos() {
  DWORD_PTR proceso = 0, sistema = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &proceso, &sistema) && proceso != 0) {
    unsigned n = 0;
    for (; proceso != 0; proceso &= proceso - 1) ++n;
    return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Asio keeps its sockets in blocking mode for its completion port on Windows, so a direct send
// could wait; the asynchronous send is taken instead.
Envio EnviarDatagramaYa(Socket, const void*, size_t, const void*, size_t) { return Envio::ocupado; }

struct LoteDatagramas::Estado {};

LoteDatagramas::LoteDatagramas(size_t) {}
LoteDatagramas::~LoteDatagramas() = default;
// Windows has no call that takes several datagrams at once; each one comes through the
// asynchronous receive, which completes at once for a datagram already queued.
unsigned LoteDatagramas::leer(Socket) { return 0; }
std::string_view LoteDatagramas::dato(unsigned) const { return {}; }
std::string_view LoteDatagramas::remitente(unsigned) const { return {}; }

}  // namespace qvl::plataforma
#endif
