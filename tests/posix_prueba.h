// The few POSIX calls the unit tests make, on Windows' C runtime. Included ahead of every test
// source of the Windows build, so that the tests read the same on both hosts.
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <cstring>

inline int setenv(const char* nombre, const char* valor, int) { return _putenv_s(nombre, valor); }
// An empty value removes the variable from Windows' environment.
inline int unsetenv(const char* nombre) { return _putenv_s(nombre, ""); }
inline char* mkdtemp(char* plantilla) {
  if (_mktemp_s(plantilla, std::strlen(plantilla) + 1) != 0 || _mkdir(plantilla) != 0)
    return nullptr;
  return plantilla;
}
#endif
