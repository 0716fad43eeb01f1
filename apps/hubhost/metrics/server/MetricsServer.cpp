#include "metrics/server/MetricsServer.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>

#include "metrics/server/HttpConnection.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

using namespace std::chrono_literals;

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
// Enough for scrapers and people's browsers with a few slow or idle clients
// beside them. A connection that never sends a request is closed after
// `idle`, one that trickles it after `request`; past `connections` open,
// further ones wait in the kernel's listen backlog and cost the process no
// descriptor. A scraper keeps its connection between scrapes when they come
// closer than `idle`; a scrape takes milliseconds, Prometheus gives it 10 s.
constexpr HttpLimits kLimits{16, 1s, 5s, 5, 8192, 4096};
// After a failed accept (no descriptor left), before the next.
constexpr auto kAcceptRetry = 100ms;

// The one resource: the metrics, read only.
void Respond(const std::function<std::string()>& render, const HttpConnection::Request& request,
             HttpConnection::Response& response) {
  const std::string_view target(request.target().data(), request.target().size());
  const bool metrics = target.substr(0, target.find('?')) == "/metrics";
  const bool head = request.method() == http::verb::head;
  if (!metrics || (request.method() != http::verb::get && !head)) {
    response.result(http::status::not_found);
    response.content_length(0);
    return;
  }
  std::string text = render();
  response.result(http::status::ok);
  response.set(http::field::content_type, kContentType);
  response.content_length(text.size());
  if (!head) response.body() = std::move(text);
}

}  // namespace

// The server's sockets and the thread that serves them. Every handler runs
// on that thread, so the set of connections needs no lock.
class MetricsServer::Loop {
 public:
  explicit Loop(const HostPort& address) : acceptor_(io_), retry_(io_) {
    error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address.host, error),
                                           std::uint16_t(address.port));
    // Only SO_REUSEADDR, for a restart while old connections linger: not
    // SO_REUSEPORT, which would let a second hubhost share the port.
    if (!error) acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw std::invalid_argument("--metrics " + address.host + ":" +
                                  std::to_string(address.port) + ": cannot listen there: " +
                                  error.message());
    }
    port_ = acceptor_.local_endpoint().port();
  }
  ~Loop() { Stop(); }

  int Port() const { return port_; }

  void Start(std::function<std::string()> render) {
    respond_ = [render = std::move(render)](const HttpConnection::Request& request,
                                            HttpConnection::Response& response) {
      Respond(render, request, response);
    };
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  void Stop() {
    if (!thread_.joinable()) {
      error_code ignored;
      acceptor_.close(ignored);
      return;
    }
    // Once nothing waits, the thread's loop ends.
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
      for (const auto& connection : std::set(connections_)) connection->Close();
    });
    thread_.join();
  }

 private:
  void Accept() {
    if (accepting_ || !acceptor_.is_open() || connections_.size() >= kLimits.connections) return;
    accepting_ = true;
    acceptor_.async_accept([this](error_code error, asio::ip::tcp::socket socket) {
      accepting_ = false;
      if (!acceptor_.is_open()) return;
      if (error) {
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code cancelled) {
          if (!cancelled) Accept();
        });
        return;
      }
      auto connection = std::make_shared<HttpConnection>(
          std::move(socket), kLimits, respond_, [this](HttpConnection& closed) {
            connections_.erase(closed.shared_from_this());
            Accept();
          });
      connections_.insert(connection);
      connection->Start();
      Accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  int port_ = 0;
  HttpConnection::Responder respond_;
  std::set<std::shared_ptr<HttpConnection>> connections_;
  bool accepting_ = false;
  std::thread thread_;
};

MetricsServer::MetricsServer(const HostPort& address) : loop_(std::make_unique<Loop>(address)) {}

MetricsServer::~MetricsServer() { Stop(); }

int MetricsServer::Port() const { return loop_->Port(); }

void MetricsServer::Start(std::function<std::string()> render) { loop_->Start(std::move(render)); }

void MetricsServer::Stop() { loop_->Stop(); }
