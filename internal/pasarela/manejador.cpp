// The handler of AI requests: inspection, the decision by mode, and forwarding or refusal.
#include "pasarela/interno.h"

namespace qvl::pasarela {

Manejador::Manejador(Ajustes a, Anotador anotador, long plazoSegundos)
    : aj_(std::move(a)), anotar_(std::move(anotador)), cli_(plazoSegundos) {
  // The default recorder keeps `this`; that holds because the `Cliente` member makes the handler
  // neither copyable nor movable.
  if (!anotar_) anotar_ = [this](Registro r) { anotar(std::move(r), aj_); };
}

void Manejador::ServeHTTP(Respuesta& w, const Peticion& pet, std::string_view cuerpo) {
  Registro reg;
  reg.App = app(pet.cabeceras);
  Inspeccion ins = inspeccionar(cuerpo);
  reg.Hora = MarcaTiempo();
  reg.Metodo = pet.metodo;
  reg.Ruta = pet.ruta;
  reg.Modelo = ins.modelo;
  reg.Mensajes = ins.mensajes;
  reg.Caracteres = ins.caracteres;
  reg.DatosSensibles = ins.resumen;
  // Read once per request, so the mode that decides below is the one recorded.
  const config::ModoEscrito modo = modoActual(aj_.modo);
  reg.Modo = modo.palabra;
  reg.Upstream = upstreamPara(pet.ruta, aj_);

  if (!reg.DatosSensibles.empty() && modo.modo == config::Modo::bloquear) {
    std::string motivo;
    // Names only, without counts, in the map's sorted order: findings "b" (2) and "a" (1) give "a,
    // b".
    for (const auto& [nombre, n] : reg.DatosSensibles) motivo += (motivo.empty() ? "" : ", ") + nombre;
    bloquear(w, motivo);
    reg.Final = Desenlace::bloqueado;
    reg.Motivo = motivo;
    anotar_(std::move(reg));
    return;
  }
  // Findings reach this line only when the mode is not `bloquear`; the request is then relayed all
  // the same.
  const Desenlace d = reg.DatosSensibles.empty() ? Desenlace::ok : Desenlace::avisado;
  // `reenviar` consumes its record, so `reg` stays intact for the failure path.
  Registro copia = reg;
  auto enviado = reenviar(w, pet, cuerpo, d, std::move(copia));
  // A relayed exchange was already recorded by `reenviar`; recording here too would log it twice.
  if (enviado) return;
  errorUpstream(w, enviado.error());
  reg.Final = Desenlace::error;
  reg.Motivo = enviado.error();
  anotar_(std::move(reg));
}

// The body is never inspected here, so the record's counts stay 0 and its findings empty.
void Manejador::rechazar(Respuesta& w, const Peticion& pet, Rechazo por, std::string_view motivo) {
  if (por == Rechazo::destino) destinoNoValido(w);
  else demasiadoGrande(w);
  Registro reg;
  reg.Hora = MarcaTiempo();
  reg.App = app(pet.cabeceras);
  reg.Metodo = pet.metodo;
  reg.Ruta = pet.ruta;
  reg.Modelo = Inspeccion{}.modelo;  // "?", as for any body left uninspected
  reg.Modo = modoActual(aj_.modo).palabra;
  // A target that is not a path names no upstream of ours.
  if (por != Rechazo::destino) reg.Upstream = upstreamPara(pet.ruta, aj_);
  reg.Final = Desenlace::error;
  reg.Motivo = std::string(motivo);
  anotar_(std::move(reg));
}

}  // namespace qvl::pasarela
