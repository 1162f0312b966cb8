// The few fields of a DNS message (RFC 1035) that the filter reads or writes. Every byte comes
// from the network: each read is checked against the message's length first.
#include "dns/interno.h"

#include <algorithm>

namespace qvl::dns {

namespace {
constexpr size_t kCabecera = 12;

uint16_t leer16(std::string_view msg, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(msg[pos]) << 8 |
                               static_cast<uint8_t>(msg[pos + 1]));
}
}  // namespace

NombreLeido leerNombre(std::string_view msg, size_t pos) {
  NombreLeido r;
  // Each turn moves past at least one byte, so the loop ends within the message's length.
  while (pos < msg.size()) {
    const auto largo = static_cast<uint8_t>(msg[pos]);
    if (largo == 0) {
      pos += 1;
      break;
    }
    // A compression pointer (or a reserved label type): the question's own name is all we
    // need, and following pointers is how malformed messages loop.
    if (largo & 0xC0) {
      pos += 2;
      break;
    }
    if (pos + 1 + largo > msg.size()) break;
    if (!r.nombre.empty()) r.nombre.push_back('.');  // labels are never empty
    r.nombre.append(msg.substr(pos + 1, largo));
    pos += 1 + largo;
  }
  r.pos = pos;
  return r;
}

Pregunta pregunta(std::string_view msg) {
  Pregunta p;
  if (msg.size() < kCabecera) return p;
  NombreLeido n = leerNombre(msg, kCabecera);
  if (msg.size() < n.pos + 4) return p;
  p.nombre = std::move(n.nombre);
  p.tipo = leer16(msg, n.pos);
  p.fin = n.pos + 4;
  p.ok = true;
  return p;
}

std::string nombreTipo(uint16_t tipo) {
  switch (tipo) {
    case 1: return "A";
    case 2: return "NS";
    case 5: return "CNAME";
    case 15: return "MX";
    case 16: return "TXT";
    case 28: return "AAAA";
    case 64: return "SVCB";
    case 65: return "HTTPS";
    default: return std::to_string(tipo);
  }
}

std::string respuestaNXDOMAIN(std::string_view consulta, size_t fin) {
  // `fin` comes from `pregunta`; held inside the message all the same.
  if (consulta.size() < kCabecera) return {};
  fin = std::clamp(fin, kCabecera, consulta.size());
  std::string r(kCabecera, '\0');
  r[0] = consulta[0];
  r[1] = consulta[1];
  r[2] = static_cast<char>(0x80 | (static_cast<uint8_t>(consulta[2]) & 0x01));  // QR, RD copied
  r[3] = 0x03;                                                                   // NXDOMAIN
  r[5] = 0x01;                                                                   // QDCOUNT 1
  r.append(consulta.substr(kCabecera, fin - kCabecera));
  return r;
}

}  // namespace qvl::dns
