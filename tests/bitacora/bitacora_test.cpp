// The log writers: a destination that blocks never holds up whoever hands lines over, the
// bounds are kept, dropped lines are counted and told, and a log file gets whole lines.
#include "bitacora/bitacora.h"
#include "comun/plataforma.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace qvl::bitacora {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A destination that takes no line until it is opened, like a pipe nobody reads.
class Tapon {
 public:
  void abrir() {
    {
      std::lock_guard l(m_);
      abierto_ = true;
    }
    cv_.notify_all();
  }
  Escritor::Destino destino() {
    return [this](std::string_view linea) {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return abierto_; });
      lineas_.emplace_back(linea);
    };
  }
  std::vector<std::string> lineas() {
    std::lock_guard l(m_);
    return lineas_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool abierto_ = false;
  std::vector<std::string> lineas_;
};

TEST(Escritor, UnDestinoBloqueadoNoDetieneANadieYLoQueNoCabeSeCuenta) {
  struct Caso {
    const char* nombre;
    Limites limites;
    std::vector<std::string> lineas;
    size_t aceptadas;  // the first ones, in order
  };
  const std::string larga(1000, 'x');
  const Caso casos[] = {
      {"por lineas", {3, 1 << 20}, {"a", "b", "c", "d", "e"}, 3},
      {"por bytes", {100, 10}, {"1234", "5678", "90", "x", "yz"}, 3},
      // A line longer than the byte bound is taken when the queue is empty, and only then.
      {"larga sola", {100, 10}, {larga, "a", larga}, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Tapon tapon;
    std::atomic<uint64_t> avisadas{0};
    {
      Escritor e(tapon.destino(), c.limites, [&](uint64_t n) { avisadas += n; });
      // The first line may already be in the writer's hands, blocked: it still counts against
      // the bounds, so what is accepted does not depend on timing.
      for (const auto& l : c.lineas) e.Poner(l);
      EXPECT_FALSE(e.Vaciar(milliseconds(20)));
      EXPECT_EQ(e.Contar().escritas, 0u);
      EXPECT_EQ(e.Contar().descartadas, c.lineas.size() - c.aceptadas);
      tapon.abrir();
      EXPECT_TRUE(e.Vaciar(milliseconds(10000)));
      EXPECT_EQ(e.Contar().escritas, c.aceptadas);
      // Room is back once the lines are written.
      EXPECT_TRUE(e.Poner("despues"));
    }  // the destructor writes what is left
    std::vector<std::string> esperadas(c.lineas.begin(), c.lineas.begin() + c.aceptadas);
    esperadas.push_back("despues");
    EXPECT_EQ(tapon.lineas(), esperadas);
    EXPECT_EQ(avisadas, c.lineas.size() - c.aceptadas);
  }
}

TEST(Escritor, MuchosProductoresUnSoloEscritorEnOrdenPorProductor) {
  std::vector<std::string> escritas;  // touched only by the writer's thread
  constexpr int kHilos = 4, kCada = 2000;
  {
    Escritor e([&](std::string_view l) { escritas.emplace_back(l); }, {1u << 20, 64u << 20});
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
      hilos.emplace_back([&e, h] {
        for (int i = 0; i < kCada; ++i) e.Poner(std::to_string(h) + ":" + std::to_string(i));
      });
    for (auto& t : hilos) t.join();
    EXPECT_TRUE(e.Vaciar(milliseconds(10000)));
    EXPECT_EQ(e.Contar().escritas, uint64_t(kHilos * kCada));
    EXPECT_EQ(e.Contar().descartadas, 0u);
  }
  std::vector<int> siguiente(kHilos, 0);
  for (const auto& l : escritas) {
    int h = l[0] - '0';
    EXPECT_EQ(l.substr(2), std::to_string(siguiente[h]++));
  }
}

class Carpeta : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qvl-bitacora-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Carpeta, FicheroLineasEnterasYCreadoDeNuevoTrasMoverlo) {
  const fs::path ruta = dir_ / "sub" / "log.jsonl";
  Fichero f(ruta.string(), (dir_ / "sub").string());
  // The folder does not exist yet: the first line makes it.
  f.Anotar("{\"a\":1}");
  f.Anotar(std::string(100000, 'z'));
  ASSERT_TRUE(f.Vaciar(milliseconds(10000)));
  EXPECT_EQ(leer(ruta), "{\"a\":1}\n" + std::string(100000, 'z') + "\n");
#ifdef _WIN32  // an owner-only ACL stands for the modes, which Windows does not have
  // Wine keeps no DACL of a file's own: it answers from the Unix mode bits, always with an
  // entry for SYSTEM beside the owner's, so only Windows can show the owner-only ACL.
  if (!EnWine()) EXPECT_TRUE(qvl::plataforma::SoloDueno(ruta.string()));
#else
  struct stat st;
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Renamed away between two lines, as a rotation would: the next line starts a new file and
  // the old one keeps what it had.
  fs::rename(ruta, dir_ / "sub" / "log.1.jsonl");
  f.Anotar("tras");
  ASSERT_TRUE(f.Vaciar(milliseconds(10000)));
  EXPECT_EQ(leer(ruta), "tras\n");
  EXPECT_EQ(leer(dir_ / "sub" / "log.1.jsonl"), "{\"a\":1}\n" + std::string(100000, 'z') + "\n");

  // The whole folder removed: made again.
  fs::remove_all(dir_);
  f.Anotar("otra vez");
  ASSERT_TRUE(f.Vaciar(milliseconds(10000)));
  EXPECT_EQ(leer(ruta), "otra vez\n");
  EXPECT_EQ(f.Contar().escritas, 4u);
}

TEST_F(Carpeta, FicheroConHilosConcurrentesNoMezclaLineas) {
  const fs::path ruta = dir_ / "log.jsonl";
  std::set<std::string> esperadas;
  {
    Fichero f(ruta.string(), dir_.string());
    std::vector<std::thread> hilos;
    for (int h = 0; h < 4; ++h)
      hilos.emplace_back([&f, h] {
        for (int i = 0; i < 300; ++i)
          f.Anotar(std::string(50 + i, char('a' + h)) + std::to_string(i));
      });
    for (auto& t : hilos) t.join();
  }  // the destructor writes everything queued
  for (int h = 0; h < 4; ++h)
    for (int i = 0; i < 300; ++i) esperadas.insert(std::string(50 + i, char('a' + h)) + std::to_string(i));
  std::istringstream s(leer(ruta));
  std::set<std::string> vistas;
  size_t n = 0;
  for (std::string l; std::getline(s, l); ++n) vistas.insert(l);
  EXPECT_EQ(n, esperadas.size());
  EXPECT_EQ(vistas, esperadas);
}

// Steady writing from several threads while the file rotates by size: every line handed over is
// in exactly one file, whole; no file grows past the bound by more than one line; the number of
// files stays bounded, and the newest lines are the ones kept.
TEST_F(Carpeta, RotacionPorTamanoNoPierdeNiCortaLineas) {
  struct Caso {
    const char* nombre;
    Rotacion rotacion;
    size_t ficheros;  // files there at the end: the log and its copies
    bool todas;       // every line still kept
  } casos[] = {
      {"copias de sobra", {4096, 1000}, 0, true},
      {"dos copias", {4096, 2}, 3, false},
      {"sin rotacion", {}, 1, true},
      {"sin copias no rota", {4096, 0}, 1, true},
  };
  constexpr int kHilos = 4, kLineas = 500;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(dir_);
    const fs::path ruta = dir_ / "registro.jsonl";
    std::set<std::string> esperadas;
    size_t larga = 0;
    {
      Fichero f(ruta.string(), dir_.string(), kLimitesFichero, c.rotacion);
      std::vector<std::thread> hilos;
      for (int h = 0; h < kHilos; ++h)
        hilos.emplace_back([&f, h] {
          for (int i = 0; i < kLineas; ++i)
            f.Anotar("{\"h\":" + std::to_string(h) + ",\"i\":" + std::to_string(i) + ",\"x\":\"" +
                     std::string(size_t(i % 97), 'x') + "\"}");
        });
      for (auto& t : hilos) t.join();
      f.Anotar("ultima");
    }
    for (int h = 0; h < kHilos; ++h)
      for (int i = 0; i < kLineas; ++i) {
        std::string l = "{\"h\":" + std::to_string(h) + ",\"i\":" + std::to_string(i) +
                        ",\"x\":\"" + std::string(size_t(i % 97), 'x') + "\"}";
        larga = std::max(larga, l.size() + 1);
        esperadas.insert(std::move(l));
      }
    esperadas.insert("ultima");

    std::multiset<std::string> vistas;
    size_t ficheros = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      ++ficheros;
      const std::string datos = leer(e.path());
      ASSERT_FALSE(datos.empty());
      EXPECT_EQ(datos.back(), '\n') << e.path();
      if (c.rotacion.bytes > 0 && c.rotacion.copias > 0) {
        EXPECT_LE(datos.size(), c.rotacion.bytes + larga) << e.path();
      }
      std::istringstream s(datos);
      for (std::string l; std::getline(s, l);) {
        EXPECT_TRUE(esperadas.count(l)) << "linea rota o ajena: " << l;
        vistas.insert(l);
      }
    }
    for (const auto& l : vistas) EXPECT_EQ(vistas.count(l), 1u) << "repetida: " << l;
    if (c.todas) {
      EXPECT_EQ(vistas.size(), esperadas.size());
    } else {
      EXPECT_EQ(ficheros, c.ficheros);
      EXPECT_LT(vistas.size(), esperadas.size());
    }
    if (c.ficheros) {
      EXPECT_EQ(ficheros, c.ficheros);
    }
    // The newest line is in the log itself, and the copies are numbered from 1 without gaps.
    EXPECT_NE(leer(ruta).find("ultima\n"), std::string::npos);
    for (size_t n = 1; n < ficheros; ++n)
      EXPECT_TRUE(fs::exists(ruta.string() + "." + std::to_string(n))) << n;
  }
}

TEST(SinControles, SoloLosBytesDeControl) {
  struct Caso {
    std::string entrada, salida;
  } casos[] = {
      {"Claude Code", "Claude Code"},
      {"a\nb", "a\\x0ab"},
      {std::string("x\r\n[2026-01-01T00:00:00Z] ok\0", 29),
       "x\\x0d\\x0a[2026-01-01T00:00:00Z] ok\\x00"},
      {"\t\x1b[31m\x7f", "\\x09\\x1b[31m\\x7f"},
      {"modelo \xC2\xB7 \xE2\x86\x92 \xff", "modelo \xC2\xB7 \xE2\x86\x92 \xff"},  // other bytes kept
  };
  for (const auto& c : casos) EXPECT_EQ(SinControles(c.entrada), c.salida) << c.entrada;
}

}  // namespace
}  // namespace qvl::bitacora
