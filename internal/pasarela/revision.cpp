// Inspection of AI requests: the client tool's name, the text a request would send to the
// model, detection on it, the mode in force and the refusals.
#include "pasarela/interno.h"

#include "config/config.h"
#include "detectar/detectar.h"

#include <boost/json/monotonic_resource.hpp>

namespace qvl::pasarela {

namespace json = boost::json;

namespace {

const json::value* miembro(const json::object& o, std::string_view k) { return o.if_contains(k); }

// The text of a "system" or "instructions" member: itself when a string, else its blocks.
std::string textoDeInstrucciones(const json::value& v) {
  return v.is_string() ? TextoJSON(v.get_string()) : textoDeContenido(v);
}

void agregar(std::vector<std::string>& partes, std::string t) {
  if (!t.empty()) partes.push_back(std::move(t));
}

// Our own error answers take the shape of the Anthropic API's errors, which both providers'
// clients surface with the type and the message.
void errorJSON(Respuesta& w, int estado, std::string_view tipo, std::string_view mensaje) {
  EscritorJSON j;
  j.abrirObjeto();
  j.clave("error");
  j.abrirObjeto();
  j.miembro("message", mensaje);
  j.miembro("type", tipo);
  j.cerrarObjeto();
  j.miembro("type", "error");
  j.cerrarObjeto();
  const std::string& cuerpo = j.texto();
  w.poner("Content-Type", "application/json");
  w.poner("Content-Length", std::to_string(cuerpo.size()));
  w.escribirCabecera(estado);
  w.escribir(cuerpo);
}

}  // namespace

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

// Text nested in tool results can go thousands of levels deep in a hostile body, so the walk
// keeps its own stack instead of recursing. Joining the parts of a nested list with line feeds
// and placing the result as one part of its parent is the same as writing every part in order
// with a line feed before each part that is not the first of its list.
std::string textoDeContenido(const json::value& v) {
  if (v.is_string()) return TextoJSON(v.get_string());
  if (!v.is_array()) return {};
  struct Marco {
    const json::array* lista;
    size_t i;
    bool alguna;  // a part of this list has been written
  };
  std::string out;
  std::vector<Marco> pila{{&v.get_array(), 0, false}};
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.i == m.lista->size()) {
      pila.pop_back();
      continue;
    }
    const json::value& e = (*m.lista)[m.i++];
    if (!e.is_object()) continue;
    const json::object& o = e.get_object();
    const json::value* texto = miembro(o, "text");
    const json::value* contenido = miembro(o, "content");
    if (!(texto && texto->is_string()) && !contenido) continue;
    if (m.alguna) out.push_back('\n');
    m.alguna = true;
    if (texto && texto->is_string()) {
      out += TextoJSON(texto->get_string());
    } else if (contenido->is_string()) {
      out += TextoJSON(contenido->get_string());
    } else if (contenido->is_array()) {
      pila.push_back({&contenido->get_array(), 0, false});  // invalidates m
    }
  }
  return out;
}

// Besides "system" and "messages" (Messages and Chat Completions), OpenAI's Responses API sends
// its text in "instructions" and "input"; leaving those out would pass such requests as clean.
std::string textoDePeticion(const json::object& cuerpo) {
  std::vector<std::string> partes;
  if (const json::value* s = miembro(cuerpo, "system")) agregar(partes, textoDeInstrucciones(*s));
  if (const json::value* s = miembro(cuerpo, "instructions"))
    agregar(partes, textoDeInstrucciones(*s));
  if (const json::value* m = miembro(cuerpo, "messages"); m && m->is_array()) {
    for (const json::value& e : m->get_array()) {
      if (!e.is_object()) continue;
      const json::value* c = miembro(e.get_object(), "content");
      agregar(partes, c ? textoDeContenido(*c) : std::string());
    }
  }
  if (const json::value* in = miembro(cuerpo, "input")) {
    if (in->is_string()) agregar(partes, TextoJSON(in->get_string()));
    if (in->is_array()) {
      for (const json::value& e : in->get_array()) {
        if (!e.is_object()) continue;
        const json::object& item = e.get_object();
        if (const json::value* c = miembro(item, "content")) agregar(partes, textoDeContenido(*c));
        // Tool results carry what the tool returned in "output".
        if (const json::value* o = miembro(item, "output")) agregar(partes, textoDeContenido(*o));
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

Inspeccion inspeccionar(std::string_view cuerpo) {
  Inspeccion r;
  if (cuerpo.empty()) return r;
  // The whole tree lives in one arena, freed at once (no recursive destruction of a deep tree).
  // Its first block fits a usual body's tree (strings are never longer than the body), so a
  // request costs one allocation instead of a doubling series of them.
  json::monotonic_resource arena(cuerpo.size() + 4096);
  auto v = LeerJSON(cuerpo, json::storage_ptr(&arena));
  if (!v.ok() || !v->is_object()) return r;
  const json::object& o = v->get_object();
  const json::value* modelo = miembro(o, "model");
  r.modelo = modelo && modelo->is_string() ? TextoJSON(modelo->get_string()) : "?";
  const json::value* mensajes = miembro(o, "messages");
  r.mensajes = mensajes && mensajes->is_array() ? int64_t(mensajes->get_array().size()) : 0;
  std::string texto = textoDePeticion(o);
  r.caracteres = int64_t(texto.size());
  detectar::Analisis a = detectar::Analizar(texto);
  r.resumen = detectar::Resumen(a.hallazgos, a.terminosSalud);
  return r;
}

std::string modoActual(const std::string& local) {
  std::string m = config::Modo();
  return m.empty() ? local : m;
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

void errorUpstream(Respuesta& w, std::string_view error) {
  errorJSON(w, 502, "api_error",
            "La pasarela no pudo contactar con la IA: " + std::string(error));
}

}  // namespace qvl::pasarela
