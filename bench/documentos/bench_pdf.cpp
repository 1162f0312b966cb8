// LeerPDF against pdftotext (poppler) on generated PDFs of 1, 50 and 500 pages with compressed
// content streams, and against the bare cost of finding and inflating the same streams. Two
// kinds of file: WinAnsi strings in a standard font, and glyph codes of an embedded-style Type0
// font read through a ToUnicode map (what word processors and browsers write). Two kinds of
// text: one sentence on every line (compresses far better than any real document, so that
// inflating is nearly a copy), and lines of varied Spanish words with their accents.
// Run all in one go and compare the ratios: the machines are shared and noisy.
#include "documentos/documentos.h"
#include "documentos/pdf.h"
#include "comun/utf8.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace qvl::documentos;

std::string comprimir(const std::string& s) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), 6);
  out.resize(n);
  return out;
}

std::string flujo(const std::string& dicc, const std::string& datos) {
  return "<< " + dicc + " /Length " + std::to_string(datos.size()) + " >>\nstream\n" + datos + "\nendstream";
}

// Glyph code of a character in the Type0 kind: letters and digits from 3 on, as a subset font.
std::string codigo(unsigned char c) {
  char h[8];
  std::snprintf(h, sizeof h, "%04X", c + 3);
  return h;
}

// Words of ordinary Spanish prose; each line of the varied kind draws its own from them, so that
// its streams compress as much as a real document's do, about 3:1 (the single repeated sentence
// compresses about 15:1, and its inflation is little more than a copy).
constexpr const char* kPalabras[] = {
    "el", "la", "los", "las", "de", "del", "en", "con", "por", "para", "que", "una", "un", "y",
    "informe", "cliente", "cuenta", "factura", "revisión", "contrato", "pago", "entrega", "equipo",
    "operaciones", "incidencias", "propuesta", "reunión", "jueves", "calendario", "almacén",
    "formación", "técnicos", "guardia", "compras", "proveedor", "importe", "trimestre", "año",
    "según", "también", "después", "además", "sobre", "durante", "mientras", "nuevo", "nueva",
    "mejorar", "atención", "zona", "norte", "sur", "oficina", "Madrid", "Sevilla", "Valencia",
    "pendiente", "aprobado", "firmado", "enviado", "recibido", "2024", "12345678Z", "15,30",
    "número", "teléfono", "dirección", "correo", "señor", "señora", "España", "proyecto"};

// The text of line `l` of page `p`: one sentence for all, or words drawn by a fixed sequence.
std::string frase(bool variado, int p, int l) {
  if (!variado) return "Informe 2024: la cuenta del cliente 12345678Z fue revisada sin incidencias y";
  uint32_t x = static_cast<uint32_t>(p) * 7919u + static_cast<uint32_t>(l) * 104729u + 12345u;
  std::string s;
  while (s.size() < 70) {
    x = x * 1664525u + 1013904223u;
    if (!s.empty()) s += ' ';
    s += kPalabras[(x >> 16) % std::size(kPalabras)];
  }
  // As WinAnsi bytes: the standard font's, and the glyph codes' source for the map (every
  // accent of the words is in WinAnsi, at its Latin-1 place).
  std::string winAnsi;
  for (size_t i = 0, largo = 0; i < s.size(); i += largo)
    winAnsi += static_cast<char>(aWinAnsi(static_cast<uint32_t>(qvl::utf8::Decodificar(s, i, largo))).value_or('?'));
  return winAnsi;
}

std::string generar(int paginas, bool conMapa, bool variado) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const int fuente = 3;
  if (conMapa) {
    objs.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+Sans /Encoding /Identity-H /ToUnicode 4 0 R >>");
    objs.push_back(flujo("/Filter /FlateDecode",
                         comprimir("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                   "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                   "1 beginbfrange <0003> <0102> <0000> endbfrange\nendcmap end end")));
  } else {
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objs.push_back("null");
  }
  for (int p = 0; p < paginas; ++p) {
    std::string c = "BT /F1 11 Tf\n";
    for (int l = 0; l < 48; ++l) {
      const std::string frase = ::frase(variado, p, l);
      c += "1 0 0 1 50 " + std::to_string(790 - 15 * l) + " Tm [";
      // Kerning every few characters, as word processors write.
      for (size_t i = 0; i < frase.size(); i += 7) {
        if (i) c += " -12 ";
        std::string trozo;
        for (size_t k = i; k < std::min(frase.size(), i + 7); ++k)
          trozo += conMapa ? codigo(static_cast<unsigned char>(frase[k])) : std::string(1, frase[k]);
        c += conMapa ? "<" + trozo + ">" : "(" + trozo + ")";
      }
      c += "] TJ\n";
    }
    c += "ET";
    const int num = static_cast<int>(objs.size()) + 1;
    kids += std::to_string(num) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                   std::to_string(fuente) + " 0 R >> >> /Contents " + std::to_string(num + 1) + " 0 R >>");
    objs.push_back(flujo("/Filter /FlateDecode", comprimir(c)));
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(paginas) + " >>";
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> off;
  for (size_t i = 0; i < objs.size(); ++i) {
    off.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t x = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : off) {
    char e[32];
    std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
    out += e;
  }
  return out + "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(x) + "\n%%EOF\n";
}

const std::string& pdf(const benchmark::State& st) {
  static std::map<std::tuple<int64_t, int64_t, int64_t>, std::string> cache;
  auto& s = cache[{st.range(0), st.range(1), st.range(2)}];
  if (s.empty()) s = generar(static_cast<int>(st.range(0)), st.range(1) != 0, st.range(2) != 0);
  return s;
}

void LeerPDF_(benchmark::State& st) {
  const std::string& d = pdf(st);
  size_t n = 0;
  for (auto _ : st) n = LeerPDF(d).size();
  if (n == 0) st.SkipWithError("sin texto");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
}

// The least any reader of the file does: find every stream by its keywords and inflate it
// with zlib. One zlib state, reset between streams, and one output buffer serve the whole
// run, so that nothing but the search and the inflation is timed. `crudo`: the deflate data
// after the two-byte zlib header is inflated raw and in one call, as LeerPDF does it (no
// Adler-32 pass, no copy into zlib's window); the plain form is zlib's usual checked inflate.
size_t buscarEInflar(std::string_view d, z_stream& z, std::string& bufer, bool crudo) {
  size_t total = 0;
  for (size_t pos = d.find("stream"); pos != std::string_view::npos; pos = d.find("stream", pos)) {
    size_t ini = pos + 6;
    if (ini < d.size() && d[ini] == '\r') ++ini;
    if (ini < d.size() && d[ini] == '\n') ++ini;
    const size_t fin = d.find("endstream", ini);
    if (fin == std::string_view::npos) break;
    inflateReset(&z);
    const size_t cabecera = crudo && fin - ini >= 2 ? 2 : 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.data() + ini + cabecera));
    z.avail_in = static_cast<uInt>(fin - ini - cabecera);
    size_t n = 0;
    for (int r = Z_OK; r == Z_OK;) {
      if (n == bufer.size()) bufer.resize(bufer.size() * 2);
      z.next_out = reinterpret_cast<Bytef*>(bufer.data() + n);
      z.avail_out = static_cast<uInt>(bufer.size() - n);
      r = inflate(&z, crudo ? Z_FINISH : Z_NO_FLUSH);
      n = static_cast<size_t>(reinterpret_cast<char*>(z.next_out) - bufer.data());
      if (crudo && r == Z_BUF_ERROR && z.avail_out == 0) r = Z_OK;  // room for more
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    total += n;
    pos = fin + 9;
  }
  return total;
}

void buscarEInflar(benchmark::State& st, bool crudo) {
  const std::string& d = pdf(st);
  z_stream z{};
  if (crudo) inflateInit2(&z, -15);
  else inflateInit(&z);
  std::string bufer(64 * 1024, '\0');
  size_t n = 0;
  for (auto _ : st) {
    n = buscarEInflar(d, z, bufer, crudo);
    benchmark::DoNotOptimize(bufer.data());
  }
  inflateEnd(&z);
  // Every content stream inflates to about as much text-bearing content as LeerPDF reads.
  if (n < d.size()) st.SkipWithError("no se inflaron los flujos");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
}
void BuscarEInflar(benchmark::State& st) { buscarEInflar(st, false); }
void BuscarEInflarCrudo(benchmark::State& st) { buscarEInflar(st, true); }

// The reference reader as a user runs it: a process over a file.
void Pdftotext(benchmark::State& st) {
  if (std::system("command -v pdftotext >/dev/null") != 0) {
    st.SkipWithError("pdftotext no instalado");
    for (auto _ : st) {}
    return;
  }
  const std::string ruta = "/tmp/bench_pdf_" + std::to_string(getpid()) + "_" + std::to_string(st.range(0)) +
                           (st.range(1) ? "m" : "w") + (st.range(2) ? "v" : "r") + ".pdf";
  std::ofstream(ruta, std::ios::binary) << pdf(st);
  const std::string orden = "pdftotext -q " + ruta + " /dev/null";
  for (auto _ : st)
    if (std::system(orden.c_str()) != 0) st.SkipWithError("pdftotext fallo");
  std::remove(ruta.c_str());
}

void Args(benchmark::internal::Benchmark* b) {
  for (int variado : {0, 1})
    for (int mapa : {0, 1})
      for (int p : {1, 50, 500}) b->Args({p, mapa, variado});
  b->ArgNames({"paginas", "mapa", "variado"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(LeerPDF_)->Apply(Args);
BENCHMARK(BuscarEInflar)->Apply(Args);
BENCHMARK(BuscarEInflarCrudo)->Apply(Args);
BENCHMARK(Pdftotext)->Apply(Args);

}  // namespace
