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

// The server's limits; the defaults are the product's, tests shorten the times.
struct ServerOptions {
  size_t headerLimit = kHeaderLimit;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
  std::chrono::milliseconds idleTimeout = kIdleTimeout;  // kept-alive, between requests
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
