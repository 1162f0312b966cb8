// The few POSIX calls the unit tests make, on Windows' C runtime. Included ahead of every test
// source of the Windows build, so that the tests read the same on both hosts.
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <cstring>

// Names and values are UTF-8, as everywhere in the agent; Windows' environment holds UTF-16.
int setenv(const char* nombre, const char* valor, int);
// An empty value removes the variable from Windows' environment.
int unsetenv(const char* nombre);
inline char* mkdtemp(char* plantilla) {
  if (_mktemp_s(plantilla, std::strlen(plantilla) + 1) != 0 || _mkdir(plantilla) != 0)
    return nullptr;
  return plantilla;
}
// Whether the tests run under Wine rather than on Windows, for the few checks where Wine
// behaves otherwise (each says how where it asks).
bool EnWine();
#endif
