// Time stamps and the data directory; what depends on the operating system is in
// plataforma_posix.cpp and plataforma_windows.cpp.
#include "comun/comun.h"

#include "comun/plataforma.h"

#include <chrono>
#include <cstdio>

namespace qvl {

std::string MarcaTiempo(int64_t segundosUnix) {
  using namespace std::chrono;
  const sys_seconds t{seconds{segundosUnix}};
  const sys_days dia = floor<days>(t);
  const year_month_day f{dia};
  const hh_mm_ss<seconds> h{t - dia};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(f.year()),
                unsigned(f.month()), unsigned(f.day()), int(h.hours().count()),
                int(h.minutes().count()), int(h.seconds().count()));
  return buf;
}

std::string MarcaTiempo() {
  using namespace std::chrono;
  return MarcaTiempo(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string DirectorioDatos() {
  std::string d = Entorno("QVL_DIR");
  if (!d.empty()) return d;
  std::string casa = DirectorioCasa();
  if (casa.empty()) return ".quelvia-pasarela";
  return casa + plataforma::kSeparadorRuta + ".quelvia-pasarela";
}

}  // namespace qvl
