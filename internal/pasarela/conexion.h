// The gateway's connections. Each one is read with asynchronous operations on the I/O threads,
// so a connection that waits, or sends its request slowly, holds no thread. A complete request
// with a place (Plazas) is answered right there, on the I/O thread that read it, as the relay
// needs (blocking calls, as long as the answer lasts): the other I/O threads go on serving the
// rest, and one more is started whenever fewer than Contexto's reserve would be left free. The
// connection then goes back to the I/O loop for its next request; waiting for it on the
// answering thread instead held that thread and its place, and was slower.
//
// Bounds (limites.h) and what a client gets past them:
// - connections: the oldest one still waiting for or reading a request head is closed to make
//   room; when every connection is busy with a body or an answer, a new one gets 503;
// - bytes of requests held: 503 for the request that does not fit, its body left unread;
// - answers in work: a complete request waits its turn in a queue; when that is full, 503;
// - a head that does not arrive in time: 408; a body that does not: it is cut (what came is
//   answered as a cut body is); an idle connection: closed;
// - an answer the client leaves unread for Limites::escritura: abandoned.
// Every 503 closes its connection, with the graceful close of any refusal.
#pragma once

#include "pasarela/interno.h"
#include "pasarela/limites.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace qvl::pasarela {

class Conexion;

// What every connection shares, and the I/O threads. Built once by the server and never
// destroyed: connections and threads hold on to it until the process ends. Safe from any thread.
class Contexto {
 public:
  Contexto(boost::asio::io_context& ioc, Manejador& m, const Limites& l, uint64_t reserva)
      : ioc(ioc), man(m), lim(l), bytes(l.bytes), plazas(l.respuestas, l.cola), reserva_(reserva) {}

  // Runs the I/O loop on the calling thread, with the reserve of threads beside it, until the
  // io_context is stopped.
  void servir();
  // Takes an accepted connection (its executor a strand of the I/O threads): reads its requests
  // and answers them until it ends, or refuses it when the connections are at their bound.
  void atender(boost::asio::ip::tcp::socket s);

  boost::asio::io_context& ioc;
  Manejador& man;
  const Limites& lim;
  Presupuesto bytes;
  Plazas plazas;

 private:
  friend class Conexion;
  // Before an I/O thread blocks in an answer: one more thread when fewer than the reserve would
  // be left for reading, accepting and the deadlines.
  void asegurarHilos();
  void correr();
  // Closes the connection that has waited longest for a request or its head; false when no
  // connection does.
  bool reclamarUna();

  const uint64_t reserva_;
  std::atomic<uint64_t> hilos_{0};
  std::mutex mu_;
  // Connections waiting for a request or reading its head, oldest first.
  std::list<std::weak_ptr<Conexion>> reclamables_;
  std::atomic<uint64_t> abiertas_{0};
};

}  // namespace qvl::pasarela
