// Batches of datagrams read with recvmmsg: one system call for all that is queued.
#include "dns/interno.h"

#include <cerrno>
#include <cstring>

namespace qvl::dns {

LoteUDP::LoteUDP()
    : datos_(new char[kLote * kDatagrama]),
      cabeceras_(new mmsghdr[kLote]),
      vectores_(new iovec[kLote]),
      remitentes_(new sockaddr_storage[kLote]) {}

unsigned LoteUDP::leer(int fd) {
  for (unsigned i = 0; i < kLote; ++i) {
    vectores_[i] = {datos_.get() + i * kDatagrama, kDatagrama};
    std::memset(&cabeceras_[i], 0, sizeof cabeceras_[i]);
    cabeceras_[i].msg_hdr.msg_iov = &vectores_[i];
    cabeceras_[i].msg_hdr.msg_iovlen = 1;
    cabeceras_[i].msg_hdr.msg_name = &remitentes_[i];
    cabeceras_[i].msg_hdr.msg_namelen = sizeof remitentes_[i];
  }
  for (;;) {
    int n = ::recvmmsg(fd, cabeceras_.get(), kLote, MSG_DONTWAIT, nullptr);
    if (n >= 0) return static_cast<unsigned>(n);
    if (errno != EINTR) return 0;  // nothing queued, or an error the next ordinary read reports
  }
}

std::string_view LoteUDP::dato(unsigned i) const {
  // A datagram longer than the buffer is cut: msg_len is then what was copied.
  return {datos_.get() + i * kDatagrama, std::min<size_t>(cabeceras_[i].msg_len, kDatagrama)};
}

asio::ip::udp::endpoint LoteUDP::remitente(unsigned i) const {
  asio::ip::udp::endpoint e;
  const socklen_t largo = cabeceras_[i].msg_hdr.msg_namelen;
  if (largo <= e.capacity()) {
    std::memcpy(e.data(), &remitentes_[i], largo);
    e.resize(largo);
  }
  return e;
}

LoteUDP& loteUDP() {
  thread_local LoteUDP lote;
  return lote;
}

}  // namespace qvl::dns
