// The handler of AI requests: inspection, the decision by mode, and forwarding or refusal.
#include "pasarela/interno.h"

namespace qvl::pasarela {

Manejador::Manejador(Ajustes a, Anotador anotador, long plazoSegundos)
    : aj_(std::move(a)), anotar_(std::move(anotador)), cli_(plazoSegundos) {}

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
  reg.Modo = modoActual(aj_.modoEntorno);
  reg.Upstream = upstreamPara(pet.ruta, aj_);

  if (!reg.DatosSensibles.empty() && reg.Modo == "bloquear") {
    std::string motivo;
    for (const auto& [nombre, n] : reg.DatosSensibles) motivo += (motivo.empty() ? "" : ", ") + nombre;
    bloquear(w, motivo);
    reg.Resultado = "bloqueado";
    reg.Motivo = motivo;
    anotar_(std::move(reg));
    return;
  }
  std::string_view resultado = reg.DatosSensibles.empty() ? "ok" : "avisado";
  Registro copia = reg;
  auto r = reenviar(w, pet, cuerpo, resultado, std::move(copia));
  if (r) return;
  errorUpstream(w, r.error());
  reg.Resultado = "error";
  reg.Motivo = r.error();
  anotar_(std::move(reg));
}

void Manejador::rechazar(Respuesta& w, const Peticion& pet, Rechazo por, std::string_view motivo) {
  if (por == Rechazo::destino) destinoNoValido(w);
  else demasiadoGrande(w);
  Registro reg;
  reg.Hora = MarcaTiempo();
  reg.App = app(pet.cabeceras);
  reg.Metodo = pet.metodo;
  reg.Ruta = pet.ruta;
  reg.Modelo = "?";
  reg.Modo = modoActual(aj_.modoEntorno);
  // A target that is not a path names no upstream of ours.
  if (por != Rechazo::destino) reg.Upstream = upstreamPara(pet.ruta, aj_);
  reg.Resultado = "error";
  reg.Motivo = std::string(motivo);
  anotar_(std::move(reg));
}

}  // namespace qvl::pasarela
