// The console's HTTP side (Boost.Beast over Boost.Asio, header-only from
// Debian): one thread runs every client asynchronously, so a client that
// stops reading holds only its own write, which times out. Requests go to
// ConsoleModel::handle(); GET /api/events turns the connection into a
// Server-Sent Events stream that sends the log as it grows (every
// TICK_MS), the statistics every second and the watched memory twice a
// second.

#include "console.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "console_model.h"
#include "sim_socket.h"

namespace campsim {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Clients served at once (a page holds two or three connections); one
// more is answered 503 and closed.
constexpr int MAX_CLIENTS = 16;
constexpr size_t MAX_HEADER = 8192;
// A request must arrive, and a reply or an event batch be taken, within
// these; a client that does not is dropped.
constexpr auto READ_TIMEOUT = std::chrono::seconds(30);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(10);
// The event stream's beat: log entries go out this often; statistics every
// STATS_TICKS beats, memory every MEMORY_TICKS, a comment line to keep the
// link alive every KEEPALIVE_TICKS.
constexpr int TICK_MS = 200;
constexpr int STATS_TICKS = 5;
constexpr int MEMORY_TICKS = 2;
constexpr int KEEPALIVE_TICKS = 75;

// A part of the request (the beast view of it) as a string of its own.
std::string requestPart(beast::string_view part) { return {part.data(), part.size()}; }

// Headers every reply carries: nothing cached, nothing sniffed, no frame
// of another site, and no CORS header at all (another site's page can
// neither read the API nor send it a change).
template <class Response>
void commonHeaders(Response& response, const std::string& type) {
  response.set(http::field::server, "campsim");
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Content-Security-Policy",
               "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:");
}

}  // namespace

struct Console::Impl {
  explicit Impl(Simulator& simulator) : model(simulator) {}

  ConsoleModel model;
  std::atomic<int> clients{0};
  std::string address;
  uint16_t port = 0;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool running = false;

  void accept();
};

namespace {

// Holds one of the MAX_CLIENTS places while a connection lives.
struct ClientPlace {
  explicit ClientPlace(std::atomic<int>& count) : clients(count) { ++clients; }
  ~ClientPlace() { --clients; }
  ClientPlace(const ClientPlace&) = delete;
  ClientPlace& operator=(const ClientPlace&) = delete;
  std::atomic<int>& clients;
};

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(beast::tcp_stream stream, ConsoleModel& model, MemoryView view, std::shared_ptr<ClientPlace> place)
      : stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        model_(model),
        view_(view),
        place_(std::move(place)) {}

  void start(unsigned version) {
    out_ = std::string(version == 10 ? "HTTP/1.0" : "HTTP/1.1") +
           " 200 OK\r\nServer: campsim\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 1000\n\n";
    out_ += model_.statsEvent() + model_.memoryEvent(view_) + model_.logEvents(cursor_);
    watch();
    write();
  }

 private:
  // A read that ends when the client goes away, so its place is given up
  // at once rather than at the next write.
  void watch() {
    auto self = shared_from_this();
    stream_.socket().async_read_some(net::buffer(sink_), [self](beast::error_code error, size_t) {
      if (error) {
        self->closed_ = true;
        self->timer_.cancel();
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
        return;
      }
      self->watch();
    });
  }

  void write() {
    auto self = shared_from_this();
    stream_.expires_after(WRITE_TIMEOUT);
    net::async_write(stream_, net::buffer(out_), [self](beast::error_code error, size_t) {
      if (error || self->closed_) return;
      self->wait();
    });
  }

  void wait() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::milliseconds(TICK_MS));
    timer_.async_wait([self](beast::error_code error) {
      if (error || self->closed_) return;
      self->tick();
    });
  }

  void tick() {
    ++ticks_;
    out_ = model_.logEvents(cursor_);
    if (ticks_ % STATS_TICKS == 0) out_ += model_.statsEvent();
    if (ticks_ % MEMORY_TICKS == 0) out_ += model_.memoryEvent(view_);
    if (out_.empty() && ticks_ % KEEPALIVE_TICKS == 0) out_ = ": still here\n\n";
    if (out_.empty()) {
      wait();
    } else {
      write();
    }
  }

  beast::tcp_stream stream_;
  net::steady_timer timer_;
  ConsoleModel& model_;
  MemoryView view_;
  std::shared_ptr<ClientPlace> place_;
  std::string out_;
  uint64_t cursor_ = 0;
  int ticks_ = 0;
  bool closed_ = false;
  char sink_[256];
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ConsoleModel& model, std::shared_ptr<ClientPlace> place)
      : stream_(std::move(socket)), model_(model), place_(std::move(place)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(CONSOLE_MAX_BODY);
    parser_->header_limit(MAX_HEADER);
    stream_.expires_after(READ_TIMEOUT);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code error, size_t) { self->onRead(error); });
  }

  // Answers a connection over MAX_CLIENTS and closes it.
  void refuse() { reply(503, "application/json", consoleError("too many console clients"), 11, false); }

 private:
  void onRead(beast::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::eof ||
        error == net::error::connection_reset || error == net::error::operation_aborted) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    if (error == http::error::body_limit) {
      reply(413, "application/json", consoleError("the body is over 4096 bytes"), 11, false);
      return;
    }
    if (error == http::error::header_limit) {
      reply(431, "application/json", consoleError("the headers are over 8192 bytes"), 11, false);
      return;
    }
    if (error) {
      reply(400, "application/json", consoleError("not an HTTP request: " + error.message()), 11, false);
      return;
    }
    const auto& request = parser_->get();
    ConsoleRequest asked;
    asked.method = requestPart(request.method_string());
    asked.target = requestPart(request.target());
    asked.host = requestPart(request[http::field::host]);
    asked.origin = requestPart(request[http::field::origin]);
    asked.token = requestPart(request["X-Console-Token"]);
    asked.contentType = requestPart(request[http::field::content_type]);
    asked.body = request.body();
    ConsoleReply answer = model_.handle(asked);
    if (answer.events && answer.status == 200) {
      std::make_shared<EventStream>(std::move(stream_), model_, answer.view, place_)->start(request.version());
      return;
    }
    reply(answer.status, answer.contentType, asked.method == "HEAD" ? std::string() : answer.body, request.version(),
          request.keep_alive());
  }

  void reply(int status, const std::string& type, std::string body, unsigned version, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
    commonHeaders(*response, type);
    response->keep_alive(keepAlive);
    response->body() = std::move(body);
    response->prepare_payload();
    auto self = shared_from_this();
    stream_.expires_after(WRITE_TIMEOUT);
    http::async_write(stream_, *response, [self, response](beast::error_code error, size_t) {
      if (error) return;
      if (response->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ConsoleModel& model_;
  std::shared_ptr<ClientPlace> place_;
};

}  // namespace

void Console::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (!error) {
      bool full = clients.load() >= MAX_CLIENTS;
      auto place = std::make_shared<ClientPlace>(clients);
      auto session = std::make_shared<HttpSession>(std::move(socket), model, full ? nullptr : place);
      if (full) {
        session->refuse();
      } else {
        session->read();
      }
    }
    accept();
  });
}

bool parseConsoleSpec(const std::string& text, std::string& address, uint16_t& port, std::string& error) {
  size_t colon = text.rfind(':');
  std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
  address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  uint32_t ignored;
  if (!parseIpv4(address, ignored)) {
    error = "--console wants [ADDRESS:]PORT with an IPv4 address, not \"" + text + "\"";
    return false;
  }
  bool digits = !portText.empty() && portText.size() <= 5;
  for (char c : portText) digits = digits && c >= '0' && c <= '9';
  long value = digits ? std::strtol(portText.c_str(), nullptr, 10) : -1;
  if (!digits || value > 65535) {
    error = "--console wants a port from 0 to 65535, not \"" + portText + "\"";
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

Console::Console(Simulator& simulator) : impl_(std::make_unique<Impl>(simulator)) {
  // 128 bits from the system's source, as 32 hex digits.
  std::random_device source;
  std::string token;
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t draw = source();
    for (int j = 0; j < 8; ++j) token += digits[(draw >> (4 * j)) & 0xF];
  }
  impl_->model.setToken(token);
}

Console::~Console() { stop(); }

void Console::setToken(const std::string& token) { impl_->model.setToken(token); }

std::string Console::token() const { return impl_->model.token(); }

bool Console::listen(const std::string& address, uint16_t port, std::string& error) {
  beast::error_code failure;
  auto where = net::ip::make_address_v4(address, failure);
  tcp::endpoint endpoint(where, port);
  auto& acceptor = impl_->acceptor;
  if (!failure) acceptor.open(endpoint.protocol(), failure);
#ifndef _WIN32
  // Linux: a console restarted at once finds its port free despite the
  // last run's closed connections. (On Windows the same option would let
  // a second program take a port in use, so it stays off there.)
  if (!failure) acceptor.set_option(net::socket_base::reuse_address(true), failure);
#endif
  if (!failure) acceptor.bind(endpoint, failure);
  if (!failure) acceptor.listen(MAX_CLIENTS, failure);
  if (failure) {
    error = "cannot listen for the console on " + address + ":" + std::to_string(port) + ": " + failure.message();
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  impl_->address = address;
  impl_->port = acceptor.local_endpoint().port();
  impl_->model.setBound(address, impl_->port);
  return true;
}

void Console::start() {
  if (impl_->running || !impl_->acceptor.is_open()) return;
  impl_->running = true;
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void Console::stop() {
  if (!impl_->running) return;
  impl_->io.stop();
  impl_->thread.join();
  impl_->running = false;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::string Console::url() const { return "http://" + impl_->address + ":" + std::to_string(impl_->port) + "/"; }

uint16_t Console::port() const { return impl_->port; }

void Console::event(const SimEvent& event) { impl_->model.event(event); }

void Console::served(const ServedRequest& request) { impl_->model.served(request); }

}  // namespace campsim
