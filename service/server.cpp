// The socket side of the service: Boost.Beast over non-blocking sockets, one thread per
// connection. Every wait for the peer is a poll against a deadline: the header's own for a
// header (so one dribbled in byte by byte still ends at it), the idle limit for everything else.
// close() wakes every blocked thread by shutting its socket down. Every descriptor is opened
// close-on-exec, so none reaches the web engine's processes.
#include "service/server.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvinta::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr size_t kDrainLimit = 256 * 1024;       // unread body still read to keep a connection
constexpr std::chrono::seconds kLingerLimit{2};  // reading leftovers before closing a connection
constexpr size_t kBodyRead = 64 * 1024;          // Beast's largest read of a body

// Waits until fd is ready for events (readable: also at end of stream) or the deadline passes
// (ec = timeout).
bool waitFor(int fd, short events, Clock::time_point deadline, error_code& ec) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ec = beast::error::timeout;
      return false;
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      return false;
    }
  }
}

bool waitReadable(int fd, Clock::time_point deadline, error_code& ec) {
  return waitFor(fd, POLLIN, deadline, ec);
}

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A non-blocking socket whose reads and writes wait for the peer at most until a deadline: the
// header's while one is set, otherwise the idle limit from the start of each wait.
struct DeadlineStream {
  tcp::socket& sock;
  std::chrono::milliseconds idle;
  std::optional<Clock::time_point> deadline;

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return sock.get_executor(); }

  uint64_t received = 0;  // bytes read from the socket so far
  bool timedOut = false;  // a wait for the peer ran out

  Clock::time_point until() const { return deadline ? *deadline : Clock::now() + idle; }

  template <class Buffers>
  size_t read_some(const Buffers& b, error_code& ec) {
    const auto limit = until();
    for (;;) {
      size_t n = sock.read_some(b, ec);
      if (!wouldBlock(ec)) {
        received += n;
        return n;
      }
      ec = {};
      if (!waitFor(sock.native_handle(), POLLIN, limit, ec)) {
        timedOut = timedOut || ec == beast::error::timeout;
        return 0;
      }
    }
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  // A peer that stops reading fills the socket's buffer; the write then waits at most idle.
  template <class Buffers>
  size_t write_some(const Buffers& b, error_code& ec) {
    const auto limit = Clock::now() + idle;
    for (;;) {
      size_t n = sock.write_some(b, ec);
      if (!wouldBlock(ec)) return n;
      ec = {};
      if (!waitFor(sock.native_handle(), POLLOUT, limit, ec)) {
        timedOut = timedOut || ec == beast::error::timeout;
        return 0;
      }
    }
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

using Parser = http::request_parser<http::buffer_body>;

// One request's body as a pull stream over the parser.
class Body {
 public:
  Body(DeadlineStream& st, beast::flat_buffer& buf, Parser& parser, bool expectContinue)
      : st_(st), buf_(buf), parser_(parser), expectContinue_(expectContinue) {}

  size_t read(char* p, size_t n) {
    if (parser_.is_done() || n == 0) return 0;
    if (expectContinue_) {
      // The client waits for this before it sends a body; only a route that reads gets it.
      expectContinue_ = false;
      error_code ec;
      asio::write(st_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
      if (ec) throw ConnectionError(ec.message());
    }
    // The buffer still has the header's size; Beast reads at most its free room (at least 512
    // bytes) per system call, so a large body would come in pieces of a few hundred bytes.
    if (buf_.capacity() < kBodyRead) buf_.reserve(kBodyRead);
    auto& body = parser_.get().body();
    for (;;) {
      body.data = p;
      body.size = n;
      error_code ec;
      http::read_some(st_, buf_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) throw ConnectionError(ec.message());
      size_t got = n - body.size;
      if (got > 0 || parser_.is_done()) return got;
    }
  }
  bool done() const { return parser_.is_done(); }
  // The client still waits for "100 Continue" before it sends the body.
  bool awaitingContinue() const { return expectContinue_ && !parser_.is_done(); }
  // Bytes of a Content-Length body not yet read; unknown for a chunked body.
  std::optional<uint64_t> unread() const {
    if (auto left = parser_.content_length_remaining()) return *left;
    return std::nullopt;
  }
  // Reads and discards what is left of the body, up to limit bytes; true when it has ended.
  bool drain(uint64_t limit) {
    char scratch[16384];
    uint64_t seen = 0;
    while (!parser_.is_done()) {
      if (seen > limit) return false;
      seen += read(scratch, sizeof scratch);
    }
    return true;
  }

 private:
  DeadlineStream& st_;
  beast::flat_buffer& buf_;
  Parser& parser_;
  bool expectContinue_;
};

class SocketWriter : public ResponseWriter {
 public:
  SocketWriter(DeadlineStream& st, Body& body, unsigned version, bool keepAlive, bool headOnly)
      : st_(st), body_(body), version_(version), keepAlive_(keepAlive), headOnly_(headOnly) {}
  bool keepAlive() const { return keepAlive_; }

 protected:
  void sendHead(int status, const Headers& headers, uint64_t) override {
    // A connection whose request body is still unread serves on only when what is left is small
    // enough to read away after this response; otherwise this response is its last.
    if (keepAlive_ && !body_.done())
      keepAlive_ = !body_.awaitingContinue() && body_.unread() && *body_.unread() <= kDrainLimit;
    http::response<http::empty_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : headers.fields()) res.insert(name, value);
    res.keep_alive(keepAlive_);
    http::response_serializer<http::empty_body> sr{res};
    error_code ec;
    http::write_header(st_, sr, ec);
    if (ec) throw ConnectionError(ec.message());
  }
  void sendBody(std::string_view data) override {
    if (headOnly_) return;  // the answer to HEAD is the head alone
    error_code ec;
    asio::write(st_, asio::buffer(data.data(), data.size()), ec);
    if (ec) throw ConnectionError(ec.message());
  }

 private:
  DeadlineStream& st_;
  Body& body_;
  unsigned version_;
  bool keepAlive_;
  bool headOnly_;
};

// A refusal by the server itself (malformed or oversized header), then the connection closes.
void refuse(DeadlineStream& st, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() =
      std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  res.prepare_payload();
  error_code ec;
  http::write(st, res, ec);
}

}  // namespace

struct Listener::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::mutex mu;
};

Listener::Listener() : impl_(std::make_unique<Impl>()) {}
Listener::~Listener() { close(); }

void Listener::close() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->acceptor.is_open()) return;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  error_code ec;
  impl_->acceptor.close(ec);
}

std::pair<std::unique_ptr<Listener>, Status> listenLoopback() {
  const Failure failed{"アプリ内の接続を開始できません。"};
  std::unique_ptr<Listener> l;
  try {
    // The acceptor's event loop takes descriptors of its own and throws when none is left.
    l.reset(new Listener());
  } catch (const std::exception&) {
    return {nullptr, failed};
  }
  auto& acc = l->impl_->acceptor;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  error_code ec;
  // Made close-on-exec in the same call: a child process started meanwhile never inherits it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, failed};
  acc.assign(ep.protocol(), fd, ec);
  if (ec) ::close(fd);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acc.local_endpoint(ec);
  if (ec) return {nullptr, failed};
  l->address_ = "127.0.0.1:" + std::to_string(bound.port());
  return {std::move(l), std::nullopt};
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  // A live connection as the accepting side sees it.
  struct Open {
    uint64_t order;     // accepted as the order-th connection
    bool own = false;   // carried a request of the server's own client
    bool shed = false;  // shut down to make room
  };

  Handler handler;
  Listener& listener;
  ServerOptions options;
  int listenFd;
  std::mutex mu;
  std::condition_variable ended;
  bool closed = false;
  bool serving = false;
  size_t active = 0;
  uint64_t accepted = 0;
  std::map<int, Open> open;  // sockets of live connections, shut down by close()

  Impl(Handler h, Listener& l, ServerOptions o)
      : handler(std::move(h)),
        listener(l),
        options(std::move(o)),
        listenFd(l.impl().acceptor.native_handle()) {}

  void run(tcp::socket sock) {
    int fd = sock.native_handle();
    DeadlineStream st{sock, options.idleTimeout, {}};
    try {
      connection(sock, st);
    } catch (...) {
      // A connection's failure ends that connection only.
    }
    std::lock_guard lock(mu);
    // A peer that let its answers pile up for the whole idle limit, or a stranger closed to make
    // room, is reset: a closing handshake queued behind answers it never reads would never reach it.
    int unsent = 0;
    bool stalled = st.timedOut && ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0;
    if (auto it = open.find(fd); stalled || (it != open.end() && it->second.shed)) {
      ::linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    open.erase(fd);  // before the close, so close() never shuts down a reused descriptor
    error_code ec;
    sock.close(ec);
    --active;
    ended.notify_all();
  }

  // Makes room for one more connection: shuts down the oldest one that never carried a request of
  // the server's own client. False when there is none. Called with mu held.
  bool shedOldest() {
    auto victim = open.end();
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (it->second.own || it->second.shed) continue;
      if (victim == open.end() || it->second.order < victim->second.order) victim = it;
    }
    if (victim == open.end()) return false;
    victim->second.shed = true;
    ::shutdown(victim->first, SHUT_RDWR);
    return true;
  }

  void markOwn(int fd) {
    std::lock_guard lock(mu);
    if (auto it = open.find(fd); it != open.end()) it->second.own = true;
  }

  // Half-close, then read what the client still sends for a moment, so the response is not lost
  // to a reset caused by unread bytes.
  static void halfCloseAndDrain(tcp::socket& sock) {
    ::shutdown(sock.native_handle(), SHUT_WR);
    auto until = Clock::now() + kLingerLimit;
    char scratch[16384];
    error_code ec;
    size_t total = 0;
    while (total < (1u << 20) && waitReadable(sock.native_handle(), until, ec)) {
      size_t n = sock.read_some(asio::buffer(scratch), ec);
      if (wouldBlock(ec)) continue;
      if (ec || n == 0) return;
      total += n;
    }
  }

  void connection(tcp::socket& sock, DeadlineStream& st) {
    error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    sock.non_blocking(true, ec);
    if (ec) return;
    beast::flat_buffer buf;
    for (bool first = true;; first = false) {
      if (!first && buf.size() == 0 &&
          !waitReadable(sock.native_handle(), Clock::now() + options.idleTimeout, ec)) {
        st.timedOut = ec == beast::error::timeout;
        return;
      }
      st.deadline = Clock::now() + options.headerTimeout;
      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      // Beast measures its header limit piecewise, a little past the limit at times; the limit is
      // checked again on the bytes the header really took.
      const uint64_t buffered = buf.size(), receivedBefore = st.received;
      http::read_header(st, buf, parser, ec);
      // What read_header took out of the buffer is the header itself.
      const uint64_t headerBytes = buffered + (st.received - receivedBefore) - buf.size();
      if (!ec && headerBytes > options.headerLimit) ec = http::error::header_limit;
      if (ec) {
        if (ec == http::error::header_limit)
          refuse(st, http::status::request_header_fields_too_large);
        else if (ec.category() == make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message)
          refuse(st, http::status::bad_request);
        return;
      }
      st.deadline.reset();

      auto& head = parser.get();
      Headers headers;
      for (const auto& f : head) headers.add(std::string(f.name_string()), std::string(f.value()));
      std::optional<uint64_t> length;
      if (auto n = parser.content_length()) length = *n;
      bool expectContinue = beast::iequals(head[http::field::expect], "100-continue");
      Body body(st, buf, parser, expectContinue);
      Request req(
          std::string(head.method_string()), std::string(head.target()), std::move(headers),
          [&body](char* p, size_t n) { return body.read(p, n); }, length);
      if (options.ownRequest && options.ownRequest(req)) markOwn(sock.native_handle());
      SocketWriter w(st, body, head.version(), head.keep_alive(), head.method() == http::verb::head);

      try {
        handler(w, req);
      } catch (const ConnectionError&) {
        return;
      } catch (const std::exception&) {
        if (w.started()) return;
        writeError(w, 500, "内部エラーが発生しました");
      }
      if (!w.started()) w.write(200, {});
      if (w.remaining() > 0) return;  // a short streamed body: cut off, never passed off as whole
      if (!w.keepAlive()) return halfCloseAndDrain(sock);
      if (!body.done() && !body.drain(kDrainLimit)) return halfCloseAndDrain(sock);
    }
  }
};

namespace {

ServerOptions forHost(Host& host, ServerOptions options) {
  if (!options.ownRequest) {
    options.ownRequest = [&host](const Request& r) {
      return r.header("Host") == host.addr && r.path().starts_with(host.prefix);
    };
  }
  return options;
}

}  // namespace

Server::Server(Host& host, Listener& listener, ServerOptions options)
    : Server([&host](ResponseWriter& w, Request& r) { host.ServeHTTP(w, r); }, listener,
             forHost(host, std::move(options))) {}

Server::Server(Handler handler, Listener& listener, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(handler), listener, std::move(options))) {}

Server::~Server() {
  close();
  std::unique_lock lock(impl_->mu);
  impl_->ended.wait(lock, [&] { return impl_->active == 0 && !impl_->serving; });
}

void Server::serve() {
  auto& ioc = impl_->listener.impl().ioc;
  const size_t limit = std::max<size_t>(impl_->options.connectionLimit, 1);
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->serving = true;
  }
  for (;;) {
    {
      // A connection shed to make room is gone within moments; wait for it, so the descriptors
      // in use stay at the limit.
      std::unique_lock lock(impl_->mu);
      impl_->ended.wait(lock, [&] { return impl_->closed || impl_->open.size() <= limit; });
    }
    int fd = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    int acceptErr = fd < 0 ? errno : 0;
    std::unique_lock lock(impl_->mu);
    if (impl_->closed ||
        (fd < 0 && acceptErr != ECONNABORTED && acceptErr != EINTR && acceptErr != EMFILE &&
         acceptErr != ENFILE && acceptErr != ENOBUFS && acceptErr != ENOMEM && acceptErr != EPROTO)) {
      if (fd >= 0) ::close(fd);
      impl_->serving = false;
      impl_->ended.notify_all();
      return;
    }
    if (fd < 0) {
      if (acceptErr == ECONNABORTED || acceptErr == EINTR || acceptErr == EPROTO) continue;
      // Out of descriptors or memory for a moment: wait a little instead of spinning.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (impl_->open.size() >= limit && !impl_->shedOldest()) {
      // Every open connection is the client's own: the newcomer gets no place.
      ::close(fd);
      continue;
    }
    tcp::socket sock(ioc);
    error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    impl_->open.emplace(fd, Impl::Open{impl_->accepted++});
    ++impl_->active;
    lock.unlock();
    try {
      std::thread([self = impl_, s = std::move(sock)]() mutable { self->run(std::move(s)); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard again(impl_->mu);
      impl_->open.erase(fd);
      --impl_->active;
      impl_->ended.notify_all();
      // The socket went into the thread's function object; it closed when that was destroyed.
    }
  }
}

void Server::close() {
  std::lock_guard lock(impl_->mu);
  impl_->closed = true;
  if (impl_->listenFd >= 0) ::shutdown(impl_->listenFd, SHUT_RDWR);
  for (const auto& [fd, state] : impl_->open) ::shutdown(fd, SHUT_RDWR);
  impl_->ended.notify_all();
}

}  // namespace sorvinta::service
