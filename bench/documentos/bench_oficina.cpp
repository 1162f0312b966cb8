// Office redaction throughput, each beside its baseline in the same run:
//  - redactarParte on a 5 MiB document.xml against Analizar alone on the part's joined text;
//  - taparDocx on a 100-page DOCX against merely re-zipping the same package with libzip
//    (every entry read and written deflated).
// Compare the bytes_per_second of each pair (each over its own input); the machines are shared,
// absolute figures are noise.
#include "documentos/oficina.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace qvl::documentos;

// Word-like markup: paragraphs of several formatted runs, with a value to hide now and then
// (some split across runs, as Word splits text at every formatting change).
std::string documento(size_t bytes) {
  static const char* frases[] = {
      "El informe trimestral recoge la evolución de los indicadores principales ",
      "según lo acordado en la reunión del comité de dirección celebrada en marzo, ",
      "con especial atención a la facturación y a los plazos de entrega pendientes. ",
      "Los datos se han contrastado con las fuentes internas del departamento. "};
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\""
      "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (size_t p = 0; s.size() < bytes; ++p) {
    s += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"both\"/></w:pPr>";
    for (int r = 0; r < 4; ++r) {
      s += "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/>";
      s += (r % 2) ? "<w:b/>" : "<w:i/>";
      s += "<w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
      s += frases[(p + r) % 4];
      s += "</w:t></w:r>";
    }
    if (p % 40 == 7) s += "<w:r><w:t>Titular: 1234</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>5678Z</w:t></w:r>";
    if (p % 60 == 13) s += "<w:r><w:t xml:space=\"preserve\">Escribir a ana.garcia@example.com &amp; copia.</w:t></w:r>";
    s += "</w:p>";
  }
  return s + "<w:sectPr/></w:body></w:document>";
}

std::string crearDocx(const std::string& cuerpo) {
  std::mt19937 g(7);
  std::string imagen(150 << 10, '\0');  // already compressed data: random bytes
  for (auto& c : imagen) c = static_cast<char>(g());
  const std::string estilos(40 << 10, ' ');
  const std::vector<std::pair<std::string, std::string>> entradas = {
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml", cuerpo},
      {"word/styles.xml", "<w:styles>" + estilos + "</w:styles>"},
      {"word/settings.xml", "<w:settings/>"},
      {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>Confidencial</w:t></w:r></w:p></w:hdr>"},
      {"word/footer1.xml", "<w:ftr><w:p><w:r><w:t>Página</w:t></w:r></w:p></w:ftr>"},
      {"word/media/image1.png", imagen},
      {"docProps/core.xml", "<cp:coreProperties><dc:creator>Ana</dc:creator></cp:coreProperties>"},
  };
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &e);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &e);
  for (const auto& [n, c] : entradas)
    zip_file_add(z, n.c_str(), zip_source_buffer(z, c.data(), c.size(), 0), 0);
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  std::string out(static_cast<size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// The baseline: libzip alone, reading every entry and writing it deflated.
size_t rezipear(const std::string& datos) {
  zip_error_t e;
  zip_error_init(&e);
  zip_t* in = zip_open_from_source(zip_source_buffer_create(datos.data(), datos.size(), 0, &e), ZIP_RDONLY, &e);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &e);
  zip_source_keep(src);
  zip_t* out = zip_open_from_source(src, ZIP_TRUNCATE, &e);
  std::vector<std::string> contenidos(static_cast<size_t>(zip_get_num_entries(in, 0)));
  for (zip_uint64_t i = 0; i < contenidos.size(); ++i) {
    zip_stat_t st;
    zip_stat_index(in, i, 0, &st);
    contenidos[i].resize(st.size);
    zip_file_t* f = zip_fopen_index(in, i, 0);
    zip_fread(f, contenidos[i].data(), st.size);
    zip_fclose(f);
    auto idx = zip_file_add(out, st.name, zip_source_buffer(out, contenidos[i].data(), st.size, 0), 0);
    zip_set_file_compression(out, idx, ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(out, idx, st.mtime, 0);
  }
  zip_close(out);
  zip_discard(in);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const auto largo = static_cast<size_t>(zip_source_tell(src));
  zip_source_close(src);
  zip_source_free(src);
  return largo;
}

const std::string& parte5MiB() {
  static const std::string s = documento(5 << 20);
  return s;
}

// About 45 paragraphs of four runs per page.
const std::string& docx100Paginas() {
  static const std::string s = crearDocx(documento(100 * 45 * 900));
  return s;
}

void BM_redactarParte(benchmark::State& st) {
  const auto& p = parte5MiB();
  for (auto _ : st) benchmark::DoNotOptimize(redactarParte(p, "w:t", sepDocx));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.size()));
}

// Analizar alone on the same part's joined text (its own input: bytes_per_second counts the
// joined text; "segun_parte" is the same rate counted over the part's bytes).
void BM_AnalizarTextoUnido(benchmark::State& st) {
  const auto& p = parte5MiB();
  std::string unido;
  redactarParte(p, "w:t", sepDocx, [&](std::string_view t) {
    unido = std::string(t);
    return std::vector<qvl::detectar::Hallazgo>{};
  });
  for (auto _ : st) benchmark::DoNotOptimize(qvl::detectar::Analizar(unido));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * unido.size()));
  st.counters["texto_unido_MiB"] = static_cast<double>(unido.size()) / (1 << 20);
  st.counters["segun_parte"] = benchmark::Counter(static_cast<double>(st.iterations() * p.size()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_taparDocx(benchmark::State& st) {
  const auto& d = docx100Paginas();
  for (auto _ : st) {
    auto r = taparDocx(d);
    if (!r.ok()) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
}

void BM_rezipLibzip(benchmark::State& st) {
  const auto& d = docx100Paginas();
  for (auto _ : st) benchmark::DoNotOptimize(rezipear(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
}

BENCHMARK(BM_redactarParte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalizarTextoUnido)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_taparDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rezipLibzip)->Unit(benchmark::kMillisecond);

}  // namespace
