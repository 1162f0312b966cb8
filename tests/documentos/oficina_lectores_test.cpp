// Packages written by real libraries (python-docx, openpyxl) are redacted, reopen in those
// same readers, and hold none of the sensitive values in any entry.
#include "documentos/oficina.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvl::documentos {
namespace {

namespace fs = std::filesystem;

// Debian's python, which carries python3-docx and python3-openpyxl.
constexpr const char* kPython = "/usr/bin/python3";
const std::string kGuion = std::string(QVL_FUENTES) + "/tests/documentos/fixtures/oficina/paquetes.py";

class OficinaLectores : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The readers are the Linux host's programs (under Wine the path even resolves, but the
    // command shell cannot start them); the end-to-end tests read the .exe's documents with them.
    GTEST_SKIP() << "los lectores de Python son programas del anfitrión Linux";
#endif
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " no está instalado";
    std::string plantilla = (fs::temp_directory_path() / "qvl-oficina-XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    carpeta_ = plantilla;
    ASSERT_EQ(python("generar"), 0) << "no se pudieron generar los documentos";
  }
  void TearDown() override {
    if (!carpeta_.empty()) fs::remove_all(carpeta_);
  }

  int python(const std::string& orden) {
    const std::string cmd = std::string(kPython) + " " + kGuion + " " + orden + " " + carpeta_.string();
    return std::system(cmd.c_str());
  }
  std::string leer(const std::string& nombre) {
    std::ifstream f(carpeta_ / nombre, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void escribir(const std::string& nombre, const std::string& datos) {
    std::ofstream f(carpeta_ / nombre, std::ios::binary);
    f << datos;
  }

  fs::path carpeta_;
};

TEST_F(OficinaLectores, DocxYXlsxTapadosSeReabren) {
  auto docx = Tapar("informe.docx", leer("informe.docx"));
  ASSERT_TRUE(docx.ok()) << docx.error();
  EXPECT_EQ(docx->estado, Estado::tapado);
  // The deleted DNI and the values in the properties are cleared, not counted.
  EXPECT_EQ(docx->desglose, (Desglose{{"DNI/NIE", 2},
                                      {"Datos de salud", 1},
                                      {"Correo electrónico", 2},
                                      {"IBAN", 1},
                                      {"Teléfono", 1}}));
  escribir("tapado.docx", docx->datos);

  auto xlsx = Tapar("libro.xlsx", leer("libro.xlsx"));
  ASSERT_TRUE(xlsx.ok()) << xlsx.error();
  EXPECT_EQ(xlsx->desglose, (Desglose{{"DNI/NIE", 3}, {"Correo electrónico", 3}, {"IBAN", 2}}));
  escribir("tapado.xlsx", xlsx->datos);

  EXPECT_EQ(python("verificar"), 0) << "los lectores rechazan el resultado (ver arriba)";
}

}  // namespace
}  // namespace qvl::documentos
