// The gateway's connections. Each one is read with asynchronous operations on the I/O threads,
// so a connection that waits, or sends its request slowly, holds no thread; a complete request
// goes to a thread of the answering pool (Respuestas), which answers it on the socket as the
// relay needs, and the connection then goes back to waiting for the next request.
//
// Bounds (limites.h) and what a client gets past them:
// - connections: the oldest one still waiting for or reading a request head is closed to make
//   room; when every connection is busy with a body or an answer, a new one gets 503;
// - bytes of requests held: 503 for the request that does not fit, its body left unread;
// - answers in work: a complete request waits in a queue; when that is full, 503;
// - a head that does not arrive in time: 408; a body that does not: it is cut (what came is
//   answered as a cut body is); an idle connection: closed;
// - an answer the client leaves unread for Limites::escritura: abandoned.
// Every 503 closes its connection, with the graceful close of any refusal.
#pragma once

#include "pasarela/interno.h"
#include "pasarela/limites.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace qvl::pasarela {

class Conexion;

// What every connection shares. Built once by the server and never destroyed: connections and
// answering threads hold on to it until the process ends. Safe from any thread.
class Contexto {
 public:
  Contexto(Manejador& m, const Limites& l)
      : man(m), lim(l), bytes(l.bytes), respuestas(l.respuestas, l.cola) {}

  // Takes an accepted connection (its executor a strand of the I/O threads): reads its requests
  // and answers them until it ends, or refuses it when the connections are at their bound.
  void atender(boost::asio::ip::tcp::socket s);

  Manejador& man;
  const Limites& lim;
  Presupuesto bytes;
  Respuestas respuestas;

 private:
  friend class Conexion;
  // Closes the connection that has waited longest for a request or its head; false when no
  // connection does.
  bool reclamarUna();

  std::mutex mu_;
  // Connections waiting for a request or reading its head, oldest first.
  std::list<std::weak_ptr<Conexion>> reclamables_;
  std::atomic<uint64_t> abiertas_{0};
};

}  // namespace qvl::pasarela
