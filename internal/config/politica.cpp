// The console's policy: fetch, decode, publish, and the background refresher.
#include "config/config.h"

#include "config/consola.h"
#include "config/interno.h"

#include <boost/url.hpp>

#include <atomic>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace qvl::config {

namespace {

// A policy is a handful of domain lists; an answer beyond this is not a policy and is refused
// rather than held in memory.
constexpr size_t kMaxPolitica = 16 * 1024 * 1024;

// Process-wide state. Never destroyed: the refresher thread uses it until the process ends.
struct Estado {
  std::shared_mutex m;
  std::shared_ptr<const Politica> actual = std::make_shared<const Politica>();
  std::mutex mAgente;
  std::optional<Agente> agente;
  std::atomic<bool> configurado{false};
  std::once_flag refresco;
  std::atomic<int64_t> pausaPruebasMs{0};
};

Estado& estado() {
  static Estado* e = new Estado;
  return *e;
}

std::optional<Agente> agenteGuardado() {
  std::lock_guard l(estado().mAgente);
  return estado().agente;
}

// Every member of `o` whose key matches `k` without regard to case, in order: a record decoder
// assigns each in turn, so the last wins and a wrongly typed one is an error wherever it is.
template <class F>
Resultado<void> cadaMiembro(const boost::json::object& o, std::string_view k, F&& asignar) {
  for (const auto& m : o) {
    if (!IgualesSinCaso(m.key(), k)) continue;
    if (!asignar(m.value())) return Fallo("valor de tipo incorrecto para \"" + std::string(k) + "\"");
  }
  return {};
}

Resultado<void> leerTexto(const boost::json::object& o, std::string_view k, std::string& destino) {
  return cadaMiembro(o, k, [&](const boost::json::value& v) {
    if (v.is_null()) return true;  // null leaves the field as it was
    if (!v.is_string()) return false;
    destino = TextoJSON(v.get_string());
    return true;
  });
}

Resultado<void> leerLista(const boost::json::object& o, std::string_view k,
                          std::vector<std::string>& destino) {
  return cadaMiembro(o, k, [&](const boost::json::value& v) {
    if (v.is_null()) {
      destino.clear();
      return true;
    }
    if (!v.is_array()) return false;
    std::vector<std::string> lista;
    lista.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
      if (e.is_null()) {
        lista.emplace_back();
      } else if (e.is_string()) {
        lista.push_back(TextoJSON(e.get_string()));
      } else {
        return false;
      }
    }
    destino = std::move(lista);
    return true;
  });
}

// The exceptions list: taken only when it is a list of texts. Anything else is ignored rather
// than an error, so that a console that sends it wrongly still sets the mode and the lists.
void leerExcepciones(const boost::json::object& o, std::vector<std::string>& destino) {
  std::vector<std::string> lista;
  bool valida = true;
  bool hay = false;
  (void)cadaMiembro(o, "excepciones", [&](const boost::json::value& v) {
    hay = true;
    lista.clear();
    valida = v.is_array();
    if (!valida) return true;
    for (const auto& e : v.get_array()) {
      if (!e.is_string()) {
        valida = false;
        break;
      }
      lista.push_back(TextoJSON(e.get_string()));
    }
    return true;
  });
  if (hay && valida) destino = std::move(lista);
}

// Fetch failures are silent, but a console that sends the agent elsewhere is a setting to
// mend (or an attack): said once per target, so a refresher that meets it at every interval
// does not fill the log.
void avisarRedireccion(const std::string& destino) {
  static std::mutex m;
  static std::string ultimo;
  std::lock_guard l(m);
  if (destino == ultimo) return;
  ultimo = destino;
  LineaError("Aviso: la consola redirige a " + destino +
             ", otro origen: no se sigue y la pol\xC3\xADtica no se toma de all\xC3\xAD.");
}

void refrescador() {
  for (;;) {
    Refrescar();
    int64_t pruebas = estado().pausaPruebasMs.load();
    if (pruebas > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(pruebas));
    else
      std::this_thread::sleep_for(intervalo());
  }
}

}  // namespace

std::chrono::seconds intervalo() {
  constexpr int64_t kPorDefecto = 300;
  // Far beyond any sensible interval, and still far from overflowing the clock's nanoseconds.
  constexpr int64_t kMax = int64_t{100} * 365 * 24 * 3600;
  std::string v = Entorno("QVL_CONFIG_INTERVALO");
  const char* p = v.data();
  const char* fin = v.data() + v.size();
  if (p != fin && *p == '+') ++p;  // an explicit plus sign still writes an integer
  int64_t n = 0;
  auto [resto, ec] = std::from_chars(p, fin, n);
  if (v.empty() || ec != std::errc() || resto != fin || n < 30) return std::chrono::seconds(kPorDefecto);
  return std::chrono::seconds(std::min(n, kMax));
}

Resultado<Politica> decodificarPolitica(std::string_view cuerpo) {
  Resultado<boost::json::value> json = LeerJSON(cuerpo);
  if (!json) return Fallo(json.error());
  Politica p;
  if (json->is_null()) return p;
  if (!json->is_object()) return Fallo("la política no es un objeto JSON");
  const boost::json::object& o = json->get_object();
  std::string modo;
  for (Resultado<void> r : {leerTexto(o, "modo", modo), leerLista(o, "permitidas", p.Permitidas),
                            leerLista(o, "sitiosIA", p.SitiosIA), leerLista(o, "noIA", p.NoIA),
                            leerLista(o, "apiIA", p.APIia), leerLista(o, "apiNoIA", p.APIno)})
    if (!r) return Fallo(r.error());
  p.Modo = LeerModo(modo);
  leerExcepciones(o, p.Excepciones);
  return p;
}

std::string urlPolitica(const Agente& a) {
  boost::urls::encoding_opts formulario;
  formulario.space_as_plus = true;
  auto cod = [&](std::string_view s) {
    return boost::urls::encode(s, boost::urls::unreserved_chars, formulario);
  };
  return a.URL + "/api/ingesta/config?equipo=" + cod(a.Equipo) + "&nombre=" + cod(a.NombreEquipo) +
         "&tipo=escritorio";
}

Resultado<std::optional<Politica>> traer() {
  std::optional<Agente> a = agenteGuardado();
  if (!a) return std::optional<Politica>();
  // The refresher is the only caller in the program; one client per thread keeps the connection.
  thread_local ClienteConsola cliente;
  Intercambio r = cliente.Obtener(urlPolitica(*a), a->Clave, kMaxPolitica);
  if (!r.redireccion.empty()) avisarRedireccion(r.redireccion);
  if (!r.respondio) return Fallo(r.error);
  if (r.estado != 200) return std::optional<Politica>();
  Resultado<Politica> p = decodificarPolitica(r.cuerpo);
  if (!p) return Fallo(p.error());
  return std::optional<Politica>(std::move(*p));
}

bool Refrescar() {
  Resultado<std::optional<Politica>> r = traer();
  // A failed fetch is silent by design: the last good policy stays until the next attempt.
  if (!r || !r->has_value()) return false;
  auto nueva = std::make_shared<const Politica>(std::move(**r));
  std::unique_lock l(estado().m);
  estado().actual = std::move(nueva);
  return true;
}

std::shared_ptr<const Politica> Vigente() {
  std::shared_lock l(estado().m);
  return estado().actual;
}

ModoEscrito ModoVigente() { return Vigente()->Modo; }

bool Configurado() { return estado().configurado.load(); }

void fijarAgente(const Agente& a) {
  std::lock_guard l(estado().mAgente);
  estado().agente = a;
}

void fijarPausaPruebas(std::chrono::milliseconds pausa) { estado().pausaPruebasMs = pausa.count(); }

void Iniciar() {
  usarExcepciones(DirectorioDatos(), Entorno("QVL_EXCEPCIONES"));
  std::string aviso;
  std::optional<Agente> a = Cargar(&aviso);
  // Without it a file saved by a Windows editor would leave the agent silently unconfigured.
  if (!aviso.empty()) LineaError(aviso);
  if (!a) return;
  fijarAgente(*a);
  estado().configurado = true;
  std::call_once(estado().refresco, [] {
    try {
      std::thread(refrescador).detach();
    } catch (const std::system_error&) {
      // Without a thread the policy stays empty and the local modes apply, as with no console.
    }
  });
}

}  // namespace qvl::config
