// The loopback HTTP server: a thin adapter from sockets to a handler (Host::ServeHTTP in the
// product). One thread per connection; ServerOptions holds every limit it sets.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "service/host.h"
#include "service/http.h"

namespace sorvinta::service {

inline constexpr size_t kHeaderLimit = 16384;              // bytes of request header
inline constexpr std::chrono::seconds kHeaderTimeout{10};  // to read one request's header
inline constexpr std::chrono::seconds kIdleTimeout{30};    // kept-alive, between requests
inline constexpr size_t kConnectionLimit = 256;            // connections served at once

// The server's limits; the defaults are the product's, tests shorten the times.
struct ServerOptions {
  size_t headerLimit = kHeaderLimit;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
  // The longest wait for the peer: between requests of a kept-alive connection, and for every
  // piece of a request body or of a response, so a client that stops sending or stops reading
  // ends its own connection instead of holding a thread and a route.
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  // At this many open connections a new one makes room by closing the oldest connection that
  // never carried a request of its own client (ownRequest); with none to close, the new one is
  // closed. The page holds only a few connections, and each of them carried such a request.
  size_t connectionLimit = kConnectionLimit;
  // Tells a request of the server's own client (the page names the random prefix); empty: none.
  std::function<bool(const Request&)> ownRequest;
};

// A TCP listener bound to 127.0.0.1 on a port the system picks.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::string& address() const { return address_; }  // "127.0.0.1:<port>"
  void close();                                            // idempotent
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend std::pair<std::unique_ptr<Listener>, Status> listenLoopback();
  Listener();
  std::unique_ptr<Impl> impl_;
  std::string address_;
};

std::pair<std::unique_ptr<Listener>, Status> listenLoopback();

class Server {
 public:
  using Handler = std::function<void(ResponseWriter&, Request&)>;
  // Serves host.ServeHTTP; a request counts as the page's when its Host and prefix are the host's.
  Server(Host& host, Listener& listener, ServerOptions options = {});
  Server(Handler handler, Listener& listener, ServerOptions options = {});
  ~Server();  // closes and joins every connection thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts until close(); returns after close() (or when the listener fails).
  void serve();
  // Closes the listener and every open connection at once; safe from any thread, idempotent.
  void close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the connection threads
};

}  // namespace sorvinta::service
