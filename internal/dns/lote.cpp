// Batches of datagrams: one system call for all that is queued, where the system has one.
#include "dns/interno.h"

#include <cstring>

namespace qvl::dns {

LoteUDP::LoteUDP() : lote_(kDatagrama) {}

asio::ip::udp::endpoint LoteUDP::remitente(unsigned i) const {
  asio::ip::udp::endpoint e;
  const std::string_view direccion = lote_.remitente(i);
  if (direccion.size() <= e.capacity()) {
    std::memcpy(e.data(), direccion.data(), direccion.size());
    e.resize(direccion.size());
  }
  return e;
}

LoteUDP& loteUDP() {
  thread_local LoteUDP lote;
  return lote;
}

}  // namespace qvl::dns
