// A real server on a loopback port for the length of a test: serve() on its own thread, closed
// and joined when the scope ends (also when an assertion fails).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/host.h"
#include "service/server.h"

namespace sorvinta::testing {

// The settings path of a host whose test never reads or writes settings: inside a folder of the
// temporary directory that nothing creates, so any use of it fails instead of touching a file.
inline std::string unusedSettingsPath() {
  return (std::filesystem::temp_directory_path() / ("sorvinta-no-settings-" + std::to_string(::getpid())) /
          "settings.json")
      .string();
}

class LiveServer {
 public:
  // Serves with a handler of the test's own (the frame without the host's admission).
  explicit LiveServer(service::Server::Handler handler, service::ServerOptions options = {})
      : listener_(listen()) {
    server_ = std::make_unique<service::Server>(std::move(handler), *listener_, std::move(options));
    start();
  }
  // Serves a host made for this listener's address by makeHost(address).
  template <class MakeHost>
  static std::unique_ptr<LiveServer> forHost(MakeHost makeHost, service::ServerOptions options = {}) {
    return std::unique_ptr<LiveServer>(new LiveServer(makeHost, std::move(options), 0));
  }
  ~LiveServer() {
    stop();
    server_.reset();
    listener_->close();
  }
  const std::string& address() const { return listener_->address(); }
  service::Host& host() { return *host_; }
  service::Server& server() { return *server_; }
  // Closes the server and waits until serve() has returned.
  void stop() {
    server_->close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  template <class MakeHost>
  LiveServer(MakeHost makeHost, service::ServerOptions options, int) : listener_(listen()) {
    host_ = makeHost(listener_->address());
    server_ = std::make_unique<service::Server>(*host_, *listener_, std::move(options));
    start();
  }
  static std::unique_ptr<service::Listener> listen() {
    auto [l, err] = service::listenLoopback();
    if (err) throw std::runtime_error(err->message);
    return std::move(l);
  }
  void start() {
    thread_ = std::thread([s = server_.get()] { s->serve(); });
  }

  std::unique_ptr<service::Listener> listener_;
  std::unique_ptr<service::Host> host_;
  std::unique_ptr<service::Server> server_;
  std::thread thread_;
};

}  // namespace sorvinta::testing
