// Rewriting of a ZIP package in memory with libzip: every entry is read whole, handed to the
// format's entry rule, and written to a new archive under the same name and modification time,
// deflated. Nothing else of the input's headers is carried over.
#include "documentos/oficina.h"

#include <zip.h>

#include <cstdio>
#include <deque>
#include <memory>

namespace qvl::documentos {

namespace {

// ---- RAII owners of libzip handles ------------------------------------------------------

struct DescartarZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct LiberarFuente {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct CerrarEntrada {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, DescartarZip>;
using Fuente = std::unique_ptr<zip_source_t, LiberarFuente>;
using Entrada = std::unique_ptr<zip_file_t, CerrarEntrada>;

class ErrorZip {
 public:
  ErrorZip() { zip_error_init(&e_); }
  ~ErrorZip() { zip_error_fini(&e_); }
  ErrorZip(const ErrorZip&) = delete;
  ErrorZip& operator=(const ErrorZip&) = delete;
  zip_error_t* get() { return &e_; }
  std::string texto() { return zip_error_strerror(&e_); }

 private:
  zip_error_t e_;
};

Error fallo(std::string_view que, std::string_view detalle) {
  return Fallo(std::string(que) + ": " + std::string(detalle));
}
Error falloZip(std::string_view que, zip_t* z) { return fallo(que, zip_strerror(z)); }

// An archive over `fuente`; the caller keeps its own reference to the source.
Resultado<Zip> abrirSobre(zip_source_t* fuente, int modo, std::string_view que) {
  ErrorZip e;
  zip_source_keep(fuente);  // the archive's reference, released by it on close or discard
  zip_t* z = zip_open_from_source(fuente, modo, e.get());
  if (z == nullptr) {
    zip_source_free(fuente);  // not taken over on failure
    return fallo(que, e.texto());
  }
  return Zip(z);
}

Resultado<Fuente> fuenteMemoria(const void* datos, size_t largo) {
  ErrorZip e;
  zip_source_t* s = zip_source_buffer_create(datos, largo, 0, e.get());
  if (s == nullptr) return fallo("memoria para el archivo", e.texto());
  return Fuente(s);
}

// The whole decompressed content of entry `i`, refused as soon as it passes a limit.
Resultado<std::string> leerEntrada(zip_t* z, zip_uint64_t i, uint64_t declarado,
                                   const LimitesZip& limites, uint64_t& total) {
  Entrada f(zip_fopen_index(z, i, 0));
  if (!f) return falloZip("entrada ilegible", z);
  std::string c;
  // The declared size is only a hint from hostile bytes: never trust it beyond the limits.
  c.reserve(static_cast<size_t>(std::min<uint64_t>({declarado, limites.porEntrada, 64u << 20})));
  size_t trozo = 64 << 10;
  for (;;) {
    const size_t antes = c.size();
    c.resize(antes + trozo);
    const zip_int64_t n = zip_fread(f.get(), c.data() + antes, trozo);
    if (n < 0) return fallo("entrada ilegible", zip_file_strerror(f.get()));
    c.resize(antes + static_cast<size_t>(n));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (c.size() > limites.porEntrada) return Fallo("entrada demasiado grande al descomprimirla");
    if (total > limites.total) return Fallo("paquete demasiado grande al descomprimirlo");
    trozo = std::min<size_t>(trozo * 2, 8 << 20);
  }
  return c;
}

// Adds source `s` as the deflated entry `nombre`, with its modification time when it has one.
Resultado<void> anadirFuente(zip_t* z, zip_source_t* s, const char* nombre, time_t mtime, bool conMtime) {
  const zip_int64_t idx = zip_file_add(z, nombre, s, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    zip_source_free(s);  // not taken over on failure
    return falloZip("no se pudo escribir la entrada", z);
  }
  const auto u = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(z, u, ZIP_CM_DEFLATE, 0) != 0 ||
      (conMtime && zip_file_set_mtime(z, u, mtime, 0) != 0))
    return falloZip("no se pudo escribir la entrada", z);
  return {};
}

// Adds `contenido` as a deflated entry; libzip reads it only when the archive is closed, so
// the caller keeps it alive until then.
Resultado<void> anadirEntrada(zip_t* z, const char* nombre, const std::string& contenido,
                              time_t mtime, bool conMtime) {
  zip_source_t* s = zip_source_buffer(z, contenido.data(), contenido.size(), 0);
  if (s == nullptr) return falloZip("no se pudo escribir la entrada", z);
  return anadirFuente(z, s, nombre, mtime, conMtime);
}

// The bytes written into the output source.
Resultado<std::string> volcar(zip_source_t* s) {
  if (zip_source_open(s) != 0) return fallo("no se pudo leer el archivo nuevo", zip_error_strerror(zip_source_error(s)));
  std::string out;
  Resultado<std::string> r = Fallo("no se pudo leer el archivo nuevo");
  if (zip_source_seek(s, 0, SEEK_END) == 0) {
    const zip_int64_t largo = zip_source_tell(s);
    if (largo >= 0 && zip_source_seek(s, 0, SEEK_SET) == 0) {
      out.resize(static_cast<size_t>(largo));
      if (zip_source_read(s, out.data(), out.size()) == largo) r = std::move(out);
    }
  }
  zip_source_close(s);
  return r;
}

// An archive with no entry: only the end-of-central-directory record (libzip writes nothing
// at all for one).
std::string archivoVacio() {
  std::string s(22, '\0');
  s.replace(0, 4, "PK\x05\x06", 4);
  return s;
}

// Adds entry `i` of `in` to `out` straight from the input archive: libzip copies its stored
// bytes when they are already deflated, so nothing of it is inflated or held.
Resultado<void> copiarEntrada(zip_t* out, zip_t* in, zip_uint64_t i, const char* nombre,
                              time_t mtime, bool conMtime) {
  zip_source_t* s = zip_source_zip(out, in, i, 0, 0, -1);
  if (s == nullptr) return falloZip("entrada ilegible", out);
  return anadirFuente(out, s, nombre, mtime, conMtime);
}

}  // namespace

LimitesZip LimitesZip::para(uint64_t tamano) {
  const uint64_t n = PresupuestoInflado(tamano);
  return LimitesZip{n, n};
}

Resultado<Reescrito> reescribirZip(std::string_view datos, const ReglaEntrada& regla,
                                   const LimitesZip& limites, ToqueEntrada toca) {
  // libzip takes zero bytes for a new, empty archive; for a document they are no archive.
  if (datos.empty()) return Fallo("archivo ZIP ilegible: no hay datos");
  auto fuenteEntrada = fuenteMemoria(datos.data(), datos.size());
  if (!fuenteEntrada) return Fallo(fuenteEntrada.error());
  auto entrada = abrirSobre(fuenteEntrada->get(), ZIP_RDONLY, "archivo ZIP ilegible");
  if (!entrada) return Fallo(entrada.error());
  zip_t* in = entrada->get();

  auto fuenteSalida = fuenteMemoria(nullptr, 0);
  if (!fuenteSalida) return Fallo(fuenteSalida.error());
  auto salida = abrirSobre(fuenteSalida->get(), ZIP_TRUNCATE, "no se pudo crear el archivo");
  if (!salida) return Fallo(salida.error());
  zip_t* out = salida->get();

  Reescrito r;
  std::deque<std::string> contenidos;  // stable addresses until the archive is closed
  uint64_t total = 0;
  const zip_int64_t n = zip_get_num_entries(in, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto u = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(in, u, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return falloZip("entrada ilegible", in);
    const bool conMtime = (st.valid & ZIP_STAT_MTIME) != 0;
    if (toca && !toca(st.name)) {
      auto ok = copiarEntrada(out, in, u, st.name, st.mtime, conMtime);
      if (!ok) return Fallo(ok.error());
      continue;
    }
    const uint64_t declarado = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    auto contenido = leerEntrada(in, u, declarado, limites, total);
    if (!contenido) return Fallo(contenido.error());
    ParteTapada p = regla(st.name, *contenido);
    *contenido = std::string();  // only the result is held until the archive is written
    for (const auto& [nombre, cuenta] : p.desglose) r.desglose[nombre] += cuenta;
    contenidos.push_back(std::move(p.xml));
    auto ok = anadirEntrada(out, st.name, contenidos.back(), st.mtime, conMtime);
    if (!ok) return Fallo(ok.error());
  }
  if (n <= 0) return Reescrito{archivoVacio(), {}};

  if (zip_close(out) != 0) return falloZip("no se pudo escribir el archivo", out);
  salida->release();  // closed: nothing left to discard
  auto bytes = volcar(fuenteSalida->get());
  if (!bytes) return Fallo(bytes.error());
  r.datos = std::move(*bytes);
  return r;
}

}  // namespace qvl::documentos
