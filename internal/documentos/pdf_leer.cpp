// LeerPDF: the text of a PDF. Objects are found by their "N G obj" headers (the cross-reference
// table is not trusted), pages are read in page-tree order with their fonts' character maps,
// and every other stream that may hold text is read afterwards as plain content.
#include "documentos/documentos.h"
#include "documentos/pdf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace qvl::documentos {
namespace {

// Bounds for what the object structure may make us do; real files stay far below them.
constexpr size_t kNodosDocumento = 2'000'000;  // parsed values across the whole file
constexpr int kSaltosReferencia = 16;           // a reference to a reference to ...
constexpr int kProfundidadPaginas = 64;
constexpr size_t kPaginasMaximas = 200'000;
constexpr int kFormulariosAnidados = 8;
constexpr size_t kReservaMaxima = size_t{16} << 20;  // for the output, foreseen from its first page

bool contieneTexto(std::string_view b) {
  return b.find("BT") != std::string_view::npos || b.find("Tj") != std::string_view::npos ||
         b.find("TJ") != std::string_view::npos;
}

// The body of a stream whose keyword ends at `pos`, as its keywords delimit it (CR, then LF,
// skipped; trailing CR/LF before "endstream" dropped). False when no "endstream" follows.
bool cuerpoPorPalabra(std::string_view d, size_t pos, size_t& ini, size_t& fin, size_t& sig) {
  if (pos < d.size() && d[pos] == '\r') ++pos;
  if (pos < d.size() && d[pos] == '\n') ++pos;
  const int64_t e = indiceDesde(d, "endstream", static_cast<int64_t>(pos));
  if (e < 0) return false;
  ini = pos;
  fin = static_cast<size_t>(e);
  while (fin > ini && (d[fin - 1] == '\r' || d[fin - 1] == '\n')) --fin;
  sig = static_cast<size_t>(e) + 9;
  return true;
}

// What a stream body gives as content when its dictionary names no filter: inflated when it
// is zlib data, taken as it is when it shows text operators, nothing otherwise. An inflated
// body lives in `bufer` until its next use.
std::optional<std::string_view> contenidoSimple(std::string_view cuerpo, Inflador& inf, std::string& bufer) {
  if (auto z = inf.inflar(cuerpo, bufer)) return z;
  if (contieneTexto(cuerpo)) return cuerpo;
  return std::nullopt;
}

// Where a decoded stream lives while it is read: the inflated bytes, or the result of the rare
// other filters.
struct Bufer {
  std::string inflado;
  std::string otro;
};

struct Objeto {
  int num = 0;
  Valor valor;
  bool flujo = false;
  size_t cuerpo = 0, fin = 0;
};

struct Flujo {
  int def = -1;  // index of the owning object definition, -1 for a bare stream
  size_t cuerpo = 0, fin = 0;
};

struct Pagina {
  const Valor* contenido = nullptr;  // a reference or an array of references
  const Valor* recursos = nullptr;
};

class Documento {
 public:
  // Every stream of the file inflates from one allowance (PresupuestoInflado of its size).
  explicit Documento(std::string_view d) : d_(d), inflador_(PresupuestoInflado(d.size())) { indexar(); }
  void leer(Extractor& ex);

  const Valor* resolver(const Valor* v);
  const Valor* resolverEn(const Valor* dicc, std::string_view clave) {
    return dicc ? resolver(dicc->en(clave)) : nullptr;
  }
  const Fuente* fuente(const Valor* dicc);
  bool formulario(const Valor* ref, const Valor* recursosPadre, Extractor& ex);

 private:
  void indexar();
  size_t leerObjeto(int num, size_t pos);
  void leerObjetosComprimidos();
  const Objeto* objeto(int num);
  std::optional<std::string_view> decodificado(const Objeto& o, bool comoContenido, Bufer& b);
  // Content is read while a form it draws is decoded, and a font's map while content is read:
  // one buffer per level of forms, and one for maps and object streams, which are used up at once.
  Bufer& bufer(int nivel) { return buferes_[static_cast<size_t>(nivel)]; }
  Bufer& auxiliar() { return buferes_.back(); }
  std::shared_ptr<const MapaUnicode> mapa(int ref, int ancho);
  void paginas(const Valor* nodo, const Valor* recursos, int nivel, std::vector<Pagina>& out,
               std::unordered_set<const Valor*>& vistos);
  void marcarNoTexto(const Valor* v) {
    if (v && v->tipo == Valor::Tipo::ref) noTexto_.insert(v->ref);
  }
  void alimentar(Extractor& ex, std::string_view datos, const Recursos* r) {
    contenido_ += datos.size();
    ex.procesar(datos, r);
  }

  std::string_view d_;
  // A deque: objects of object streams are appended the first time a reference misses, while
  // callers still hold pointers into values read earlier (a page whose resources live in an
  // object stream), and a vector's growth would move those values away under them.
  std::deque<Objeto> defs_;
  std::unordered_map<int, size_t> indice_;  // object number -> its latest definition
  std::vector<Flujo> flujos_;               // every stream, in file order
  bool comprimidosLeidos_ = false;
  size_t nodos_ = kNodosDocumento;
  size_t auxiliar_ = kLimitePDF;  // decoded bytes allowed for maps and object streams
  size_t contenido_ = 0;          // content bytes fed to the scanner
  std::unordered_map<const Valor*, std::unique_ptr<Fuente>> fuentes_;
  std::unordered_map<int64_t, std::shared_ptr<const MapaUnicode>> mapas_;
  std::unordered_set<int> usados_, noTexto_, activos_;
  Inflador inflador_;
  std::array<Bufer, kFormulariosAnidados + 2> buferes_;
};

class RecursosPDF : public Recursos {
 public:
  RecursosPDF(Documento& doc, const Valor* dicc) : doc_(doc), dicc_(dicc) {}
  const Fuente* fuente(std::string_view nombre) const override {
    return doc_.fuente(doc_.resolverEn(doc_.resolverEn(dicc_, "Font"), nombre));
  }
  bool formulario(std::string_view nombre, Extractor& ex) const override {
    const Valor* xo = doc_.resolverEn(dicc_, "XObject");
    return xo && doc_.formulario(xo->en(nombre), dicc_, ex);
  }

 private:
  Documento& doc_;
  const Valor* dicc_;
};

// Finds every "N G obj" header and every stream, in one pass that jumps over stream bodies
// (binary data must not be searched for headers).
void Documento::indexar() {
  size_t pos = 0;
  int64_t sigObj = -2, sigFlujo = -2;
  while (pos < d_.size()) {
    if (sigObj != -1 && sigObj < static_cast<int64_t>(pos)) sigObj = indiceDesde(d_, "obj", pos);
    if (sigFlujo != -1 && sigFlujo < static_cast<int64_t>(pos)) sigFlujo = indiceDesde(d_, "stream", pos);
    if (sigObj < 0 && sigFlujo < 0) break;
    if (sigObj >= 0 && (sigFlujo < 0 || sigObj < sigFlujo)) {
      const size_t p = static_cast<size_t>(sigObj);
      // Header: digits, blanks, digits, blanks, "obj", then a delimiter.
      size_t q = p;
      const auto blanco = [&](size_t k) { return esBlancoPDF(static_cast<unsigned char>(d_[k])); };
      const auto digito = [&](size_t k) { return d_[k] >= '0' && d_[k] <= '9'; };
      bool ok = p + 3 >= d_.size() || esBlancoPDF(static_cast<unsigned char>(d_[p + 3])) ||
                esDelimitadorPDF(static_cast<unsigned char>(d_[p + 3]));
      size_t finNum = 0, iniNum = 0;
      if (ok) {
        size_t b = 0, g = 0, b2 = 0, nd = 0;
        while (q > 0 && blanco(q - 1) && b < 64) --q, ++b;
        while (q > 0 && digito(q - 1) && g < 6) --q, ++g;
        while (q > 0 && blanco(q - 1) && b2 < 64) --q, ++b2;
        finNum = q;
        while (q > 0 && digito(q - 1) && nd < 10) --q, ++nd;
        iniNum = q;
        ok = b && g && b2 && nd && (q == 0 || !(digito(q - 1) || (!blanco(q - 1) &&
             !esDelimitadorPDF(static_cast<unsigned char>(d_[q - 1])))));
      }
      if (!ok || nodos_ == 0) {
        pos = std::max(pos, p + 3);
        sigObj = indiceDesde(d_, "obj", p + 3);
        continue;
      }
      int64_t num = 0;
      for (size_t k = iniNum; k < finNum; ++k) num = num * 10 + (d_[k] - '0');
      if (num > INT32_MAX) {  // no real file numbers objects beyond 2^31
        pos = std::max(pos, p + 3);
        sigObj = indiceDesde(d_, "obj", p + 3);
        continue;
      }
      pos = leerObjeto(static_cast<int>(num), p + 3);
      continue;
    }
    // A bare "stream" keyword outside any object header: read by its keywords alone.
    size_t ini, fin, sig;
    if (!cuerpoPorPalabra(d_, static_cast<size_t>(sigFlujo) + 6, ini, fin, sig)) {
      pos = static_cast<size_t>(sigFlujo) + 6;
      sigFlujo = -1;  // no "endstream" anywhere after: no further stream can end
      continue;
    }
    flujos_.push_back({-1, ini, fin});
    pos = sig;
  }
}

size_t Documento::leerObjeto(int num, size_t pos) {
  Objeto o;
  o.num = num;
  o.valor = leerValor(d_, pos, nodos_);
  size_t p = saltarBlancos(d_, pos);
  if (d_.substr(p, 6) == "stream") {
    p += 6;
    size_t ini, fin, sig;
    if (p < d_.size() && d_[p] == '\r') ++p;
    if (p < d_.size() && d_[p] == '\n') ++p;
    // The declared length is trusted only when "endstream" follows it: compressed data may
    // hold those bytes by chance, and a wrong /Length is common in hand-edited files.
    bool hecho = false;
    if (const Valor* l = o.valor.en("Length"); l && l->tipo == Valor::Tipo::numero && l->numero >= 0 &&
                                               l->numero <= static_cast<double>(d_.size() - p)) {
      const size_t f = p + static_cast<size_t>(l->numero);
      const size_t e = saltarBlancos(d_, f);
      if (d_.substr(e, 9) == "endstream") {
        ini = p, fin = f, sig = e + 9, hecho = true;
      }
    }
    if (!hecho && !cuerpoPorPalabra(d_, p, ini, fin, sig)) return p;
    o.flujo = true;
    o.cuerpo = ini;
    o.fin = fin;
    pos = sig;
    flujos_.push_back({static_cast<int>(defs_.size()), ini, fin});
  }
  indice_[num] = defs_.size();
  defs_.push_back(std::move(o));
  return pos;
}

// Objects kept inside object streams (/Type /ObjStm), read the first time a reference misses.
void Documento::leerObjetosComprimidos() {
  comprimidosLeidos_ = true;
  const size_t n = defs_.size();
  for (size_t k = 0; k < n; ++k) {
    if (!defs_[k].flujo) continue;
    const Valor* tipo = defs_[k].valor.en("Type");
    if (!tipo || !tipo->esNombre("ObjStm")) continue;
    auto datos = decodificado(defs_[k], false, auxiliar());
    const Valor* cuenta = defs_[k].valor.en("N");
    const Valor* primero = defs_[k].valor.en("First");
    if (!datos || !cuenta || !primero || cuenta->numero < 0 || primero->numero < 0) continue;
    const std::string_view s = *datos;
    const size_t base = static_cast<size_t>(primero->numero);
    size_t pos = 0;
    for (double i = 0; i < cuenta->numero && nodos_ > 0; ++i) {
      Valor num = leerValor(s, pos, nodos_);
      Valor off = leerValor(s, pos, nodos_);
      if (num.tipo != Valor::Tipo::numero || off.tipo != Valor::Tipo::numero || off.numero < 0 ||
          num.numero < 0 || num.numero > INT32_MAX)
        break;
      if (base + off.numero >= s.size()) continue;
      size_t p = base + static_cast<size_t>(off.numero);
      Objeto o;
      const int numero = static_cast<int>(num.numero);
      o.num = numero;
      o.valor = leerValor(s, p, nodos_);
      if (indice_.count(numero)) continue;  // an object written directly in the file wins
      indice_[numero] = defs_.size();
      defs_.push_back(std::move(o));
    }
  }
}

const Objeto* Documento::objeto(int num) {
  auto it = indice_.find(num);
  if (it == indice_.end() && !comprimidosLeidos_) {
    leerObjetosComprimidos();
    it = indice_.find(num);
  }
  return it == indice_.end() ? nullptr : &defs_[it->second];
}

const Valor* Documento::resolver(const Valor* v) {
  for (int i = 0; v && v->tipo == Valor::Tipo::ref && i < kSaltosReferencia; ++i) {
    const Objeto* o = objeto(v->ref);
    v = o ? &o->valor : nullptr;
  }
  return v && v->tipo != Valor::Tipo::ref ? v : nullptr;
}

std::optional<std::string_view> Documento::decodificado(const Objeto& o, bool comoContenido, Bufer& b) {
  const std::string_view cuerpo = d_.substr(o.cuerpo, o.fin - o.cuerpo);
  const Valor* f = resolver(o.valor.en("Filter"));
  std::vector<const Valor*> filtros;
  if (f && f->tipo == Valor::Tipo::nombre) filtros.push_back(f);
  if (f && f->tipo == Valor::Tipo::lista)
    for (const Valor& e : f->lista) filtros.push_back(&e);
  if (filtros.empty()) {
    if (comoContenido) return contenidoSimple(cuerpo, inflador_, b.inflado);
    return cuerpo;
  }
  if (!comoContenido && auxiliar_ == 0) return std::nullopt;
  const auto flate = [](const Valor* x) { return x->esNombre("FlateDecode") || x->esNombre("Fl"); };
  std::optional<std::string_view> datos;
  if (filtros.size() == 1 && flate(filtros[0])) {
    // Nearly every stream: inflated straight from the file into the reused buffer.
    datos = inflador_.inflar(cuerpo, b.inflado);
  } else {
    std::optional<std::string> r = std::string(cuerpo);
    for (const Valor* x : filtros) {
      if (!r) break;
      if (flate(x)) {
        // The document's inflater and buffer serve here too (ASCII85 before Flate is a common
        // default): a fresh pair for every page would clear 64 KiB and set up zlib each time.
        const auto v = inflador_.inflar(*r, b.inflado);
        if (v) r->assign(*v);
        else r.reset();
      } else if (x->esNombre("ASCII85Decode") || x->esNombre("A85")) {
        r = decodificarASCII85(*r);
      } else if (x->esNombre("ASCIIHexDecode") || x->esNombre("AHx")) {
        r = decodificarASCIIHex(*r);
      } else {
        r.reset();  // image codecs and the rest: never text
      }
    }
    if (r) {
      b.otro = std::move(*r);
      datos = b.otro;
    }
  }
  if (!comoContenido && datos) auxiliar_ -= std::min(auxiliar_, datos->size());
  return datos;
}

std::shared_ptr<const MapaUnicode> Documento::mapa(int ref, int ancho) {
  const int64_t clave = int64_t{ref} * 8 + ancho;
  if (auto it = mapas_.find(clave); it != mapas_.end()) return it->second;
  std::shared_ptr<const MapaUnicode> m;
  if (const Objeto* o = objeto(ref); o && o->flujo)
    if (auto datos = decodificado(*o, false, auxiliar())) m = MapaUnicode::Leer(*datos, ancho);
  mapas_[clave] = m;
  return m;
}

const Fuente* Documento::fuente(const Valor* f) {
  if (!f || f->tipo != Valor::Tipo::dicc) return nullptr;
  if (auto it = fuentes_.find(f); it != fuentes_.end()) return it->second.get();
  auto fu = std::make_unique<Fuente>();
  const Valor* sub = resolver(f->en("Subtype"));
  const bool compuesta = sub && sub->esNombre("Type0");
  if (const Valor* tu = f->en("ToUnicode"); tu && tu->tipo == Valor::Tipo::ref) {
    marcarNoTexto(tu);
    fu->mapa = mapa(tu->ref, compuesta ? 2 : 1);
  }
  if (const Valor* enc = resolver(f->en("Encoding")); enc && enc->tipo == Valor::Tipo::dicc) {
    if (const Valor* dif = resolver(enc->en("Differences")); dif && dif->tipo == Valor::Tipo::lista) {
      int64_t codigo = -1;
      for (const Valor& e : dif->lista) {
        if (e.tipo == Valor::Tipo::numero) {
          codigo = e.numero >= 0 && e.numero < 256 ? static_cast<int64_t>(e.numero) : -1;
        } else if (e.tipo == Valor::Tipo::nombre && codigo >= 0 && codigo < 256) {
          if (uint32_t p = puntoDeGlifo(e.texto)) {
            fu->diferencias[static_cast<size_t>(codigo)] = p;
            fu->conDiferencias = true;
          }
          ++codigo;
        }
      }
    }
  }
  // Embedded font programs are binary data: never scan them as content afterwards.
  const Valor* desc = resolver(f->en("FontDescriptor"));
  if (const Valor* hijas = resolver(f->en("DescendantFonts")); hijas && hijas->tipo == Valor::Tipo::lista && !hijas->lista.empty())
    if (const Valor* h = resolver(&hijas->lista[0])) desc = resolver(h->en("FontDescriptor"));
  if (desc && desc->tipo == Valor::Tipo::dicc)
    for (const char* k : {"FontFile", "FontFile2", "FontFile3", "CIDSet", "CharSet"}) marcarNoTexto(desc->en(k));
  return (fuentes_[f] = std::move(fu)).get();
}

bool Documento::formulario(const Valor* ref, const Valor* recursosPadre, Extractor& ex) {
  if (!ref || ref->tipo != Valor::Tipo::ref || contenido_ >= kLimitePDF) return false;
  const Objeto* o = objeto(ref->ref);
  if (!o || !o->flujo) return false;
  const Valor* sub = resolver(o->valor.en("Subtype"));
  if (!sub || !sub->esNombre("Form")) return false;
  if (ex.profundidad >= kFormulariosAnidados || activos_.count(ref->ref)) return false;  // a form drawing itself
  auto datos = decodificado(*o, true, bufer(ex.profundidad + 1));
  usados_.insert(ref->ref);
  if (!datos) return false;
  const Valor* propios = resolver(o->valor.en("Resources"));
  RecursosPDF r(*this, propios ? propios : recursosPadre);
  activos_.insert(ref->ref);
  ++ex.profundidad;
  alimentar(ex, *datos, &r);
  --ex.profundidad;
  activos_.erase(ref->ref);
  return true;
}

void Documento::paginas(const Valor* nodo, const Valor* recursos, int nivel, std::vector<Pagina>& out,
                        std::unordered_set<const Valor*>& vistos) {
  if (!nodo || nodo->tipo != Valor::Tipo::dicc || nivel > kProfundidadPaginas || out.size() >= kPaginasMaximas ||
      !vistos.insert(nodo).second)
    return;
  if (const Valor* propios = resolver(nodo->en("Resources"))) recursos = propios;  // inherited
  const Valor* hijos = resolver(nodo->en("Kids"));
  if (hijos && hijos->tipo == Valor::Tipo::lista) {
    for (const Valor& h : hijos->lista) paginas(resolver(&h), recursos, nivel + 1, out, vistos);
    return;
  }
  if (const Valor* c = nodo->en("Contents")) out.push_back({c, recursos});
}

void Documento::leer(Extractor& ex) {
  std::vector<Pagina> lista;
  if (size_t r = d_.rfind("/Root"); r != std::string_view::npos) {
    size_t p = r + 5;
    Valor raiz = leerValor(d_, p, nodos_);
    const Valor* catalogo = resolver(&raiz);
    std::unordered_set<const Valor*> vistos;
    paginas(resolverEn(catalogo, "Pages"), nullptr, 0, lista, vistos);
  }
  for (size_t k = 0; k < lista.size(); ++k) {
    // After the first page the output gets room for the whole document at that page's rate (a
    // quarter more for pages that hold more), capped: an estimate too low only means growing
    // as usual later, one too high only costs address space that is never touched.
    if (k == 1) ex.reservar(std::min(ex.tamano() / 4 * 5 * lista.size(), kReservaMaxima));
    const Pagina& pg = lista[k];
    RecursosPDF r(*this, pg.recursos);
    const Valor* c = pg.contenido;
    std::vector<const Valor*> refs;
    if (c->tipo == Valor::Tipo::ref) {
      const Objeto* o = objeto(c->ref);
      if (o && !o->flujo && o->valor.tipo == Valor::Tipo::lista) c = &o->valor;  // an array kept apart
    }
    if (c->tipo == Valor::Tipo::ref) refs.push_back(c);
    if (c->tipo == Valor::Tipo::lista)
      for (const Valor& e : c->lista) refs.push_back(&e);
    for (const Valor* ref : refs) {
      if (contenido_ >= kLimitePDF || ex.lleno()) return;
      if (ref->tipo != Valor::Tipo::ref) continue;
      const Objeto* o = objeto(ref->ref);
      if (!o || !o->flujo) continue;
      usados_.insert(ref->ref);
      if (auto datos = decodificado(*o, true, bufer(0))) alimentar(ex, *datos, &r);
    }
  }
  // Streams no page showed: annotation appearances, forms, or the whole file when its page
  // tree could not be followed. Streams known to be something else than content are skipped.
  for (const Flujo& f : flujos_) {
    if (contenido_ >= kLimitePDF || ex.lleno()) return;
    if (f.def < 0) {
      if (auto datos = contenidoSimple(d_.substr(f.cuerpo, f.fin - f.cuerpo), inflador_, bufer(0).inflado))
        alimentar(ex, *datos, nullptr);
      continue;
    }
    const Objeto& o = defs_[static_cast<size_t>(f.def)];
    if (usados_.count(o.num) || noTexto_.count(o.num)) continue;
    const Valor* tipo = resolver(o.valor.en("Type"));
    const Valor* sub = resolver(o.valor.en("Subtype"));
    if (sub && sub->esNombre("Form")) {
      const Valor* propios = resolver(o.valor.en("Resources"));
      RecursosPDF r(*this, propios);
      if (auto datos = decodificado(o, true, bufer(0))) alimentar(ex, *datos, &r);
      continue;
    }
    bool otraCosa = tipo || sub;
    for (const char* k : {"Length1", "N", "BBox", "FunctionType", "ShadingType", "PatternType"})
      otraCosa = otraCosa || o.valor.en(k);
    if (otraCosa) continue;
    if (auto datos = decodificado(o, true, bufer(0))) alimentar(ex, *datos, nullptr);
  }
}

}  // namespace

std::string extraerTexto(std::string_view contenido) {
  Extractor ex;
  ex.procesar(contenido);
  return ex.terminar();
}

void leerContenidos(std::string_view datos, Extractor& ex) {
  Documento doc(datos);
  doc.leer(ex);
}

size_t limiteTextoPDF(size_t tamano) {
  constexpr size_t kBase = size_t{4} << 20, kVeces = 4;
  if (tamano >= kLimitePDF / kVeces) return kLimitePDF;
  return std::min(kLimitePDF, kBase + kVeces * tamano);
}

std::string LeerPDF(std::string_view datos) {
  Extractor ex(limiteTextoPDF(datos.size()));
  leerContenidos(datos, ex);
  std::string texto = ex.terminar();
  // Glyph codes read without a map are not text; passing them on as text would report a
  // document as checked when nothing in it was.
  if (ex.ilegible()) return {};
  return texto;
}

}  // namespace qvl::documentos
