// Inspection of AI requests: the client tool's name, the text a request would send to the
// model, detection on it, the mode in force and the refusals.
#include "pasarela/interno.h"

#include "config/config.h"
#include "detectar/detectar.h"

#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace qvl::pasarela {

namespace json = boost::json;

namespace {

void agregar(std::vector<std::string>& partes, std::string t) {
  if (!t.empty()) partes.push_back(std::move(t));
}

// The rules for gathering a request's text are written once, over either reading of the body:
// the JSON tree, or the tape of cinta.h. An adapter gives, for a node: its kind, its text, an
// object's member by key (the last one when a key repeats, as the tree keeps it), and a list's
// elements in order.
struct LecturaArbol {
  using Nodo = const json::value*;
  struct Elementos {
    const json::value *p, *fin;
    bool vacio() const { return p == fin; }
    Nodo siguiente() { return p++; }
  };
  static bool esCadena(Nodo v) { return v->is_string(); }
  static bool esLista(Nodo v) { return v->is_array(); }
  static bool esObjeto(Nodo v) { return v->is_object(); }
  static std::string texto(Nodo v) { return TextoJSON(v->get_string()); }
  static Nodo miembro(Nodo o, std::string_view k) { return o->get_object().if_contains(k); }
  static Elementos elementos(Nodo v) {
    const json::array& a = v->get_array();
    return {a.data(), a.data() + a.size()};
  }
  static int64_t cuantos(Nodo v) { return int64_t(v->get_array().size()); }
  // The values inside a list or an object, pushed last first.
  static void hijos(Nodo v, std::vector<Nodo>& pila) {
    if (v->is_array()) {
      const json::array& a = v->get_array();
      for (auto it = a.rbegin(); it != a.rend(); ++it) pila.push_back(&*it);
    } else if (v->is_object()) {
      const json::object& o = v->get_object();
      for (auto it = o.rbegin(); it != o.rend(); ++it) pila.push_back(&it->value());
    }
  }
};

struct LecturaCinta {
  const Cinta& c;
  using Nodo = const Cinta::Nodo*;
  struct Elementos {
    Nodo p, fin;
    bool vacio() const { return p == fin; }
    Nodo siguiente() {
      Nodo e = p;
      p += p->salto;
      return e;
    }
  };
  static bool esCadena(Nodo v) { return v->tipo == Cinta::Tipo::cadena; }
  static bool esLista(Nodo v) { return v->tipo == Cinta::Tipo::lista; }
  static bool esObjeto(Nodo v) { return v->tipo == Cinta::Tipo::objeto; }
  std::string texto(Nodo v) const { return UTF8Valido(c.cadena(*v)); }
  Nodo miembro(Nodo o, std::string_view k) const {
    Nodo hallado = nullptr;
    for (Nodo p = o + 1, fin = o + o->salto; p < fin;) {
      Nodo valor = p + 1;
      if (c.cadena(*p) == k) hallado = valor;
      p = valor + valor->salto;
    }
    return hallado;
  }
  static Elementos elementos(Nodo v) { return {v + 1, v + v->salto}; }
  static int64_t cuantos(Nodo v) { return v->n; }
  // As the tree's: an object whose key repeats keeps the key where it first came, with the
  // value that came last.
  void hijos(Nodo v, std::vector<Nodo>& pila) const {
    const size_t desde = pila.size();
    if (v->tipo == Cinta::Tipo::lista) {
      for (Elementos e = elementos(v); !e.vacio();) pila.push_back(e.siguiente());
    } else if (v->tipo == Cinta::Tipo::objeto) {
      std::unordered_map<std::string_view, size_t> lugar;
      for (Nodo p = v + 1, fin = v + v->salto; p < fin;) {
        Nodo valor = p + 1;
        auto [it, nuevo] = lugar.try_emplace(c.cadena(*p), pila.size());
        if (nuevo) pila.push_back(valor);
        else pila[it->second] = valor;
        p = valor + valor->salto;
      }
    }
    std::reverse(pila.begin() + std::ptrdiff_t(desde), pila.end());
  }
};

// Every string inside a value at any depth, keys left out, in order; empty ones add nothing.
template <class L>
std::string cadenas(const L& l, typename L::Nodo v) {
  std::string out;
  std::vector<typename L::Nodo> pila{v};
  while (!pila.empty()) {
    const typename L::Nodo n = pila.back();
    pila.pop_back();
    if (!l.esCadena(n)) {
      l.hijos(n, pila);
      continue;
    }
    std::string t = l.texto(n);
    if (t.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += t;
  }
  return out;
}

// The arguments of a tool call, JSON text inside a string: the strings in it, escapes undone as
// the tool will read them; the text itself when it is no JSON.
std::string argumentos(std::string texto) {
  json::monotonic_resource arena(texto.size() + 1024);
  auto v = LeerJSON(texto, json::storage_ptr(&arena));
  if (!v.ok()) {
    if (auto t = CuerpoTolerante(texto)) v = LeerJSON(*t, json::storage_ptr(&arena));
    if (!v.ok()) return texto;
  }
  return cadenas(LecturaArbol{}, &*v);
}

// Text nested in tool results can go thousands of levels deep in a hostile body, so the walk
// keeps its own stack instead of recursing. Joining the parts of a nested list with line feeds
// and placing the result as one part of its parent is the same as writing every part in order
// with a line feed before each part that is not the first of its list.
template <class L>
std::string contenido(const L& l, typename L::Nodo v) {
  if (l.esCadena(v)) return l.texto(v);
  if (!l.esLista(v)) return {};
  struct Marco {
    typename L::Elementos resto;
    bool alguna;  // a part of this list has been written
  };
  std::string out;
  std::vector<Marco> pila{{l.elementos(v), false}};
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.resto.vacio()) {
      pila.pop_back();
      continue;
    }
    const typename L::Nodo e = m.resto.siguiente();
    if (!l.esObjeto(e)) continue;
    const typename L::Nodo texto = l.miembro(e, "text");
    const typename L::Nodo cont = l.miembro(e, "content");
    const bool textoCadena = texto && l.esCadena(texto);
    std::string entrada;
    if (!textoCadena && !cont) {
      // A tool call that the client sends back carries what was given to the tool in "input".
      if (const typename L::Nodo in = l.miembro(e, "input")) entrada = cadenas(l, in);
      if (entrada.empty()) continue;
    }
    if (m.alguna) out.push_back('\n');
    m.alguna = true;
    if (textoCadena) {
      out += l.texto(texto);
    } else if (!entrada.empty()) {
      out += entrada;
    } else if (l.esCadena(cont)) {
      out += l.texto(cont);
    } else if (l.esLista(cont)) {
      pila.push_back({l.elementos(cont), false});  // invalidates m
    }
  }
  return out;
}

// The text of a "system" or "instructions" member: itself when a string, else its blocks.
template <class L>
std::string instrucciones(const L& l, typename L::Nodo v) {
  return l.esCadena(v) ? l.texto(v) : contenido(l, v);
}

// Besides "system" and "messages" (Messages and Chat Completions), OpenAI's Responses API sends
// its text in "instructions" and "input"; leaving those out would pass such requests as clean.
// `cuerpo` is an object.
// The arguments of the tool calls of an assistant message that the client sends back: those of
// each "tool_calls" element's "function", and those of the older single "function_call".
template <class L>
void llamadas(const L& l, typename L::Nodo mensaje, std::vector<std::string>& partes) {
  const auto de = [&](typename L::Nodo funcion) {
    if (!funcion || !l.esObjeto(funcion)) return;
    if (auto a = l.miembro(funcion, "arguments"); a && l.esCadena(a))
      agregar(partes, argumentos(l.texto(a)));
  };
  if (auto t = l.miembro(mensaje, "tool_calls"); t && l.esLista(t)) {
    for (auto r = l.elementos(t); !r.vacio();) {
      auto e = r.siguiente();
      if (l.esObjeto(e)) de(l.miembro(e, "function"));
    }
  }
  de(l.miembro(mensaje, "function_call"));
}

// The "prompt" of a legacy completions request: a string or a list of strings.
template <class L>
void indicacion(const L& l, typename L::Nodo p, std::vector<std::string>& partes) {
  if (l.esCadena(p)) return agregar(partes, l.texto(p));
  if (!l.esLista(p)) return;
  for (auto r = l.elementos(p); !r.vacio();) {
    auto e = r.siguiente();
    if (l.esCadena(e)) agregar(partes, l.texto(e));
  }
}

template <class L>
std::string peticion(const L& l, typename L::Nodo cuerpo) {
  std::vector<std::string> partes;
  if (auto s = l.miembro(cuerpo, "system")) agregar(partes, instrucciones(l, s));
  if (auto s = l.miembro(cuerpo, "instructions")) agregar(partes, instrucciones(l, s));
  if (auto p = l.miembro(cuerpo, "prompt")) indicacion(l, p, partes);
  if (auto m = l.miembro(cuerpo, "messages"); m && l.esLista(m)) {
    for (auto r = l.elementos(m); !r.vacio();) {
      auto e = r.siguiente();
      if (!l.esObjeto(e)) continue;
      auto c = l.miembro(e, "content");
      agregar(partes, c ? contenido(l, c) : std::string());
      llamadas(l, e, partes);
    }
  }
  if (auto in = l.miembro(cuerpo, "input")) {
    if (l.esCadena(in)) agregar(partes, l.texto(in));
    if (l.esLista(in)) {
      for (auto r = l.elementos(in); !r.vacio();) {
        auto e = r.siguiente();
        if (!l.esObjeto(e)) continue;
        if (auto c = l.miembro(e, "content")) agregar(partes, contenido(l, c));
        // Tool results carry what the tool returned in "output"; tool calls sent back, what it
        // was given in "arguments" (function tools) or "input" (custom tools).
        if (auto o = l.miembro(e, "output")) agregar(partes, contenido(l, o));
        if (auto a = l.miembro(e, "arguments"); a && l.esCadena(a))
          agregar(partes, argumentos(l.texto(a)));
        if (auto a = l.miembro(e, "input")) agregar(partes, cadenas(l, a));
      }
    }
  }
  if (partes.size() == 1) return std::move(partes.front());  // the usual single message
  size_t total = partes.size();
  for (const std::string& p : partes) total += p.size();
  std::string texto;
  texto.reserve(total);
  for (const std::string& p : partes) {
    if (!texto.empty()) texto.push_back('\n');
    texto += p;
  }
  return texto;
}

// The length and the findings of a request's gathered text.
void analizar(Inspeccion& r, const std::string& texto) {
  r.caracteres = int64_t(texto.size());
  detectar::Analisis a = detectar::Analizar(texto);
  r.resumen = detectar::Resumen(a.hallazgos, a.terminosSalud);
}

// Model, message count and findings of a body read either way; `cuerpo` is an object.
template <class L>
Inspeccion inspeccion(const L& l, typename L::Nodo cuerpo) {
  Inspeccion r;
  auto modelo = l.miembro(cuerpo, "model");
  r.modelo = modelo && l.esCadena(modelo) ? l.texto(modelo) : "?";
  auto mensajes = l.miembro(cuerpo, "messages");
  r.mensajes = mensajes && l.esLista(mensajes) ? l.cuantos(mensajes) : 0;
  analizar(r, peticion(l, cuerpo));
  return r;
}

// Position of the quote that closes the string opening at `i`, or the text's size.
size_t cierreCadena(std::string_view s, size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return std::min(i, s.size());
}

// The deepest nesting of brackets outside strings, counted up to `tope`.
size_t profundidad(std::string_view s, size_t tope) {
  size_t nivel = 0, maximo = 0;
  for (size_t i = 0; i < s.size() && maximo < tope; ++i) {
    const char c = s[i];
    if (c == '"') {
      i = cierreCadena(s, i);
    } else if (c == '{' || c == '[') {
      maximo = std::max(maximo, ++nivel);
    } else if ((c == '}' || c == ']') && nivel > 0) {
      --nivel;
    }
  }
  return maximo;
}

// A body nested deeper than the parser goes is still JSON to the provider, and it must not pass
// uninspected for that: the text of every one of its strings, in order, is inspected instead.
Inspeccion inspeccionarCadenas(std::string_view cuerpo) {
  std::string texto;
  for (size_t i = 0; i < cuerpo.size(); ++i) {
    if (cuerpo[i] != '"') continue;
    const size_t j = cierreCadena(cuerpo, i);
    if (j >= cuerpo.size()) break;
    // Keys are no text; each other string alone is a JSON text, its escapes undone by the reader.
    size_t k = j + 1;
    while (k < cuerpo.size() && (cuerpo[k] == ' ' || cuerpo[k] == '\t' || cuerpo[k] == '\n' || cuerpo[k] == '\r')) ++k;
    if (k >= cuerpo.size() || cuerpo[k] != ':') {
      if (auto v = LeerJSON(cuerpo.substr(i, j - i + 1)); v.ok() && v->is_string()) {
        if (!texto.empty()) texto.push_back('\n');
        texto += TextoJSON(v->get_string());
      }
    }
    i = j;
  }
  Inspeccion r;
  analizar(r, texto);
  return r;
}

// The inspection of a body the full parser reads; none for a value that is not an object, and
// nothing when it is no JSON to the parser.
std::optional<Inspeccion> conArbol(std::string_view cuerpo) {
  // The whole tree lives in one arena, freed at once (no recursive destruction of a deep tree).
  // Its first block fits a usual body's tree (strings are never longer than the body), so a
  // request costs one allocation instead of a doubling series of them.
  json::monotonic_resource arena(cuerpo.size() + 4096);
  auto v = LeerJSON(cuerpo, json::storage_ptr(&arena));
  if (!v.ok()) return std::nullopt;
  if (!v->is_object()) return Inspeccion{};
  return inspeccion(LecturaArbol{}, &*v);
}

// Answers with one of our own errors (CuerpoError), as a whole body with its length.
void errorJSON(Respuesta& w, int estado, std::string_view tipo, std::string_view mensaje) {
  const std::string cuerpo = CuerpoError(tipo, mensaje);
  w.poner("Content-Type", "application/json");
  w.poner("Content-Length", std::to_string(cuerpo.size()));
  w.escribirCabecera(estado);
  w.escribir(cuerpo);
}

}  // namespace

std::string CuerpoError(std::string_view tipo, std::string_view mensaje) {
  EscritorJSON j;
  j.abrirObjeto();
  j.clave("error");
  j.abrirObjeto();
  j.miembro("message", mensaje);
  j.miembro("type", tipo);
  j.cerrarObjeto();
  j.miembro("type", "error");
  j.cerrarObjeto();
  return j.soltar();
}

std::string app(const Cabeceras& c) {
  std::string ua = Minusculas(Primera(c, "User-Agent"));
  if (ua.find("claude-cli") != std::string::npos || ua.find("claude-code") != std::string::npos)
    return "Claude Code";
  if (ua.find("opencode") != std::string::npos) return "opencode";
  if (ua.find("cursor") != std::string::npos) return "Cursor";
  std::string_view xapp = Primera(c, "X-App");
  if (!xapp.empty()) return std::string(xapp);
  if (!ua.empty()) return ua.substr(0, 40);
  return "desconocida";
}

std::string textoDeContenido(const json::value& v) { return contenido(LecturaArbol{}, &v); }

std::string textoDePeticion(const json::value& cuerpo) {
  return cuerpo.is_object() ? peticion(LecturaArbol{}, &cuerpo) : std::string();
}

std::string textoDePeticion(const Cinta& cuerpo) {
  const Cinta::Nodo* raiz = cuerpo.nodos.data();
  return raiz->tipo == Cinta::Tipo::objeto ? peticion(LecturaCinta{cuerpo}, raiz) : std::string();
}

Inspeccion inspeccionarConArbol(std::string_view cuerpo) {
  if (cuerpo.empty()) return {};
  if (auto r = conArbol(cuerpo)) return *r;
  // What the tools' own JSON readers take is inspected as they read it: a body must never leave
  // uninspected through a limit of our parser.
  const std::optional<std::string> tolerante = CuerpoTolerante(cuerpo);
  if (tolerante) {
    if (auto r = conArbol(*tolerante)) return *r;
    cuerpo = *tolerante;
  }
  return profundidad(cuerpo, kProfundidadJSON) >= kProfundidadJSON ? inspeccionarCadenas(cuerpo) : Inspeccion{};
}

Inspeccion inspeccionar(std::string_view cuerpo) {
  const std::optional<Cinta> c = LeerCinta(cuerpo);
  // What the tape does not take goes to the full parser, which decides whether it is JSON.
  if (!c) return inspeccionarConArbol(cuerpo);
  const Cinta::Nodo* raiz = c->nodos.data();
  if (raiz->tipo != Cinta::Tipo::objeto) return {};
  return inspeccion(LecturaCinta{*c}, raiz);
}

config::ModoEscrito modoActual(const config::ModoEscrito& local) {
  config::ModoEscrito m = config::ModoVigente();
  return m.vacio() ? local : m;
}

void bloquear(Respuesta& w, std::string_view motivo) {
  w.poner("X-Quelvia", "bloqueado");
  errorJSON(w, 403, "permission_error",
            "Quelvia ha bloqueado este env\xC3\xADo: " + std::string(motivo) +
                ". Quita los datos sensibles y vuelve a intentarlo.");
}

void demasiadoGrande(Respuesta& w) {
  errorJSON(w, 413, "request_too_large",
            "La petici\xC3\xB3n supera el l\xC3\xADmite de 64 MiB de la pasarela y no se ha "
            "enviado a la IA. Reduce el contexto o los adjuntos y vuelve a intentarlo.");
}

void destinoNoValido(Respuesta& w) {
  errorJSON(w, 400, "invalid_request_error",
            "La pasarela solo admite rutas que empiezan por \"/\"; la petici\xC3\xB3n no se ha "
            "enviado a la IA.");
}

void errorUpstream(Respuesta& w, std::string_view error) {
  errorJSON(w, 502, "api_error",
            "La pasarela no pudo contactar con la IA: " + std::string(error));
}

}  // namespace qvl::pasarela
