// PDFs from real producers (reportlab, LibreOffice, Chromium, pdfTeX), made once by
// fixtures/pdf/generar.py: the text read must hold pdftotext's words in order, and redaction
// must hide every planted identifier.
#include "documentos/documentos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qvl::documentos {
namespace {

namespace fs = std::filesystem;
const fs::path kCarpeta = fs::path(QVL_FUENTES) / "tests/documentos/fixtures/pdf";

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Splitting at any white space takes line breaks and runs of spaces out of the comparison, so only
// the words and their order count.
std::vector<std::string> palabras(const std::string& t) {
  std::istringstream in(t);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Length of the longest common subsequence: the reference's words found in order.
size_t enOrden(const std::vector<std::string>& ref, const std::vector<std::string>& nuestro) {
  // Two rows are enough: fila[j] is the best count for the reference words so far against the
  // first j of ours. Column 0 stays 0. For "a b c" against "a c b" the result is 2.
  std::vector<size_t> fila(nuestro.size() + 1, 0), prev(nuestro.size() + 1, 0);
  for (const std::string& w : ref) {
    for (size_t j = 1; j <= nuestro.size(); ++j)
      fila[j] = w == nuestro[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], fila[j - 1]);
    // After the swap the finished row is in prev, which is why the result is read from there. It
    // also gives 0 for an empty reference.
    std::swap(fila, prev);
  }
  return prev[nuestro.size()];
}

std::vector<std::string> lineas(const std::string& t) {
  std::vector<std::string> out;
  std::istringstream in(t);
  // Empty lines must go: an empty identifier is found in every text and would count as visible.
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string sinBlancos(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

std::string ejecutar(const std::string& orden) {
  std::string out;
  if (FILE* p = popen(orden.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // A non-zero exit status marks the output, so a failed command can't pass for one that printed
    // nothing. If popen itself fails, the result is empty.
    if (pclose(p) != 0) out = "FALLO:" + out;
  }
  return out;
}

std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  // A PDF counts only with its .txt beside it. Directory order is unspecified, hence the sort
  // below.
  for (const auto& e : fs::directory_iterator(kCarpeta))
    if (e.path().extension() == ".pdf" && fs::exists(fs::path(e.path()).replace_extension(".txt")))
      out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Productores, PalabrasDePdftotextEnOrden) {
  const auto lista = fixtures();
  ASSERT_FALSE(lista.empty());
  for (const fs::path& pdf : lista) {
    const auto ref = palabras(leer(fs::path(pdf).replace_extension(".txt")));
    const auto nuestro = palabras(LeerPDF(leer(pdf)));
    const size_t n = enOrden(ref, nuestro);
    std::printf("%-20s %zu de %zu palabras de pdftotext en orden (%.1f %%)\n", pdf.filename().c_str(), n,
                ref.size(), 100.0 * static_cast<double>(n) / static_cast<double>(ref.size()));
    // Whole-number form of 95 %: a reference of 200 words needs 190 in order. Extra words on our
    // side cost nothing.
    EXPECT_GE(n * 100, ref.size() * 95) << pdf.filename();
  }
}

TEST(Productores, RedaccionOcultaLoPlantado) {
  const auto plantados = lineas(leer(kCarpeta / "plantados.txt"));
  ASSERT_FALSE(plantados.empty());
  const bool herramientas = std::system("command -v qpdf >/dev/null && command -v pdftotext >/dev/null") == 0;
  for (const fs::path& pdf : fixtures()) {
    auto r = Tapar(pdf.filename().string(), leer(pdf));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->estado, Estado::tapado) << pdf.filename();
    EXPECT_FALSE(r->desglose.empty()) << pdf.filename();
    // What a reader sees in the result: our own reading and, where installed, pdftotext's.
    std::vector<std::string> lecturas = {LeerPDF(r->datos)};
    if (herramientas) {
      const std::string ruta = testing::TempDir() + "/tapado_" + pdf.filename().string();
      // The temporary stream closes at the end of the statement, so the file is complete before
      // qpdf opens it.
      std::ofstream(ruta, std::ios::binary) << r->datos;
      // The exit status arrives as text because echo is the last command. The shell itself then
      // ends with 0, so ejecutar adds no mark.
      EXPECT_EQ(ejecutar("qpdf --check " + ruta + " >/dev/null 2>&1; echo $?"), "0\n") << pdf.filename();
      lecturas.push_back(ejecutar("pdftotext -enc UTF-8 " + ruta + " - 2>/dev/null"));
    }
    // Blanks are removed from both sides, so an identifier broken over two lines or spaced out by
    // a reader is still found.
    const std::string original = sinBlancos(leer(fs::path(pdf).replace_extension(".txt")));
    size_t presentes = 0, ocultos = 0;
    for (const std::string& p : plantados) {
      if (original.find(sinBlancos(p)) == std::string::npos) continue;  // the producer lost it
      ++presentes;
      bool visto = false;
      for (const std::string& l : lecturas) visto = visto || sinBlancos(l).find(sinBlancos(p)) != std::string::npos;
      ocultos += !visto;
      EXPECT_FALSE(visto) << pdf.filename() << ": " << p;
    }
    std::printf("%-20s %zu de %zu identificadores ocultos\n", pdf.filename().c_str(), ocultos, presentes);
  }
}

}  // namespace
}  // namespace qvl::documentos
