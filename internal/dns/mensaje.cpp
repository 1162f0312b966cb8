// The few fields of a DNS message (RFC 1035) that the filter reads or writes. Every byte comes
// from the network: each read is checked against the message's length first.
#include "dns/interno.h"

#include <algorithm>
#include <optional>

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

namespace {

// Position just past the name at `pos` (labels up to a zero byte or a compression pointer),
// or none when it runs past the message.
std::optional<size_t> saltarNombre(std::string_view msg, size_t pos) {
  while (pos < msg.size()) {
    const auto largo = static_cast<uint8_t>(msg[pos]);
    if (largo == 0) return pos + 1;
    if ((largo & 0xC0) == 0xC0) return pos + 2 <= msg.size() ? std::optional(pos + 2) : std::nullopt;
    if (largo & 0xC0) return std::nullopt;  // reserved label types: nothing to count on
    pos += 1 + largo;
  }
  return std::nullopt;
}

}  // namespace

std::string cortarRespuesta(std::string_view msg, size_t limite) {
  if (msg.size() <= limite || limite < kCabecera || msg.size() < kCabecera) return std::string(msg);
  // Questions first, then the answer, authority and additional records, each counted by the
  // header. Whole entries are kept while they end within the limit; the first that does not,
  // and everything after it, goes.
  uint16_t cuentas[4] = {leer16(msg, 4), leer16(msg, 6), leer16(msg, 8), leer16(msg, 10)};
  uint16_t quedan[4] = {0, 0, 0, 0};
  size_t fin = kCabecera;
  bool lleno = false;
  for (int seccion = 0; seccion < 4 && !lleno; ++seccion) {
    for (uint16_t i = 0; i < cuentas[seccion]; ++i) {
      std::optional<size_t> p = saltarNombre(msg, fin);
      size_t sig = 0;
      if (p && seccion == 0) {
        sig = *p + 4;
      } else if (p && *p + 10 <= msg.size()) {
        sig = *p + 10 + leer16(msg, *p + 8);
      }
      if (!p || sig == 0 || sig > limite) {
        lleno = true;
        break;
      }
      fin = sig;
      ++quedan[seccion];
    }
  }
  std::string r(msg.substr(0, fin));
  r[2] = static_cast<char>(static_cast<uint8_t>(r[2]) | 0x02);  // TC: the client asks again over TCP
  for (int seccion = 0; seccion < 4; ++seccion) {
    r[4 + 2 * seccion] = static_cast<char>(quedan[seccion] >> 8);
    r[5 + 2 * seccion] = static_cast<char>(quedan[seccion] & 0xFF);
  }
  return r;
}

}  // namespace qvl::dns
