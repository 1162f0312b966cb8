// The Windows side of posix_prueba.h.
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {
std::wstring ancho(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize(w.size() - 1);  // the terminating zero counted by the conversion
  return w;
}
}  // namespace

int setenv(const char* nombre, const char* valor, int) {
  return _wputenv_s(ancho(nombre).c_str(), ancho(valor).c_str());
}

int unsetenv(const char* nombre) { return _wputenv_s(ancho(nombre).c_str(), L""); }

// Wine's ntdll exports its version; Windows' does not.
bool EnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif
