#include "metrics/server/MetricsServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "metrics/server/BoundedHttpServer.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
// Enough for scrapers and people's browsers with a few slow or idle clients
// beside them. A connection that never sends a request holds a worker for
// `idle`, one that trickles it for `request` at most; the accepted
// connections waiting for a worker are few, the rest wait in the kernel.
// A scraper keeps its connection between scrapes when they come closer
// than `idle`; a scrape takes milliseconds, Prometheus gives it 10 s.
constexpr BoundedHttpServer::Limits kLimits{8, 8, 1s, 5s};

}  // namespace

MetricsServer::MetricsServer(const HostPort& address)
    : server_(std::make_unique<BoundedHttpServer>(kLimits)) {
  // The library's default also sets SO_REUSEPORT, which would let a second
  // hubhost share the port, each answering some of the scrapes: only
  // SO_REUSEADDR, for a restart while old connections linger.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  if (address.port == 0) {
    port_ = server_->bind_to_any_port(address.host);
  } else if (server_->bind_to_port(address.host, address.port)) {
    port_ = address.port;
  }
  if (port_ > 0) server_->WidenBacklog();
  if (port_ <= 0) {
    const int error = errno;
    throw std::invalid_argument("--metrics " + address.host + ":" + std::to_string(address.port) +
                                ": cannot listen there" +
                                (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
}

MetricsServer::~MetricsServer() { Stop(); }

void MetricsServer::Start(std::function<std::string()> render) {
  // One resource, read only: anything else is not found, whatever its method.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if ((request.method == "GET" || request.method == "HEAD") && request.path == "/metrics") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Get("/metrics", [render = std::move(render)](const httplib::Request&,
                                                        httplib::Response& response) {
    response.set_content(render(), kContentType);
  });
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    ended_ = true;
  });
  // A stop before the loop runs would be lost: the loop is running on return.
  while (!server_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MetricsServer::Stop() {
  server_->Stop();
  if (thread_.joinable()) thread_.join();
}
