#include "MetricsServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <httplib.h>

namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
// Enough for a scraper or two and a person's browser; fewer threads than
// the library's default pool.
constexpr std::size_t kWorkers = 2;
// A scraper keeps its connection between scrapes; an idle one is closed
// after this long, which also bounds how long Stop waits for it.
constexpr time_t kIdleSeconds = 1;

}  // namespace

MetricsServer::MetricsServer(const HostPort& address) : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_keep_alive_timeout(kIdleSeconds);
  server_->set_read_timeout(kIdleSeconds * 5);
  server_->set_write_timeout(kIdleSeconds * 5);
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
  server_->stop();
  if (thread_.joinable()) thread_.join();
}
