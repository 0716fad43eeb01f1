// hubhost's metrics server against the clients it may meet: scrapes beside
// clients that trickle their requests, a stop while they trickle, and a
// flood of idle connections (under ThreadSanitizer too).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/server/MetricsServer.h"

namespace {

// A client's end of a connection to the server on loopback, closed with it.
class Client {
 public:
  explicit Client(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Generous: a wait that long is a server that does not answer.
    const timeval wait{10, 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Client() { close(socket_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // What the server sends until it closes the connection (or goes silent).
  std::string ReadToEnd() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = recv(socket_, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, got);
    return text;
  }
  // Whether the server has closed the connection (after what it sent,
  // which is dropped), without waiting for it.
  bool ClosedByServer() {
    char buffer[4096];
    ssize_t got;
    while ((got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int socket_;
  bool connected_ = false;
};

std::string Scrape(int port) {
  Client client(port);
  client.Send("GET /metrics HTTP/1.1\r\nHost: hubhost\r\nConnection: close\r\n\r\n");
  return client.ReadToEnd();
}

// Polls `condition` every 50 ms for up to 30 s.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Clients that send a request line and then a header byte every 100 ms,
// never ending the headers, until the server closes them or Stop is called.
class TricklingClients {
 public:
  TricklingClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<Client>(port));
      clients_.back()->Send("GET /metrics HTTP/1.1\r\n");
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& client : clients_) client->Send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~TricklingClients() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool AllClosedByServer() {
    for (auto& client : clients_) {
      if (!client->ClosedByServer()) return false;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<Client>> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t OpenDescriptors() {
  return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                   std::filesystem::directory_iterator()));
}

}  // namespace

TEST(MetricsServer, ScrapesAreAnsweredWhileClientsTrickleAndEachIsCutOffInTime) {
  MetricsServer server(HostPort{"127.0.0.1", 0});
  server.Start([] { return std::string("tavik_up 1\n"); });
  TricklingClients trickling(server.Port(), 3);
  const std::string response = Scrape(server.Port());
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  EXPECT_NE(response.find("\r\n\r\ntavik_up 1\n"), std::string::npos) << response;
  // A byte now and then does not keep a request open for ever.
  EXPECT_TRUE(Eventually([&] { return trickling.AllClosedByServer(); }));
}

// What a client may make the server hold is bounded: headers past the
// limit, or a body, are refused, and the connection closed.
TEST(MetricsServer, RequestsPastTheLimitsAreRefused) {
  MetricsServer server(HostPort{"127.0.0.1", 0});
  server.Start([] { return std::string("tavik_up 1\n"); });
  const std::vector<std::string> requests = {
      "GET /metrics HTTP/1.1\r\nHost: t\r\nX: " + std::string(10000, 'x') + "\r\n\r\n",
      "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n",
      "GARBAGE\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 40));
    Client client(server.Port());
    client.Send(request);
    const std::string response = client.ReadToEnd();  // to the server's close
    EXPECT_EQ(response.rfind("HTTP/1.1 400", 0), 0u) << response;
  }
}

TEST(MetricsServer, StopDoesNotWaitForClientsThatTrickle) {
  auto server = std::make_unique<MetricsServer>(HostPort{"127.0.0.1", 0});
  server->Start([] { return std::string("tavik_up 1\n"); });
  TricklingClients trickling(server->Port(), 1);
  // Connections are taken in turn: once a later one is answered, the
  // trickling one is being read.
  ASSERT_EQ(Scrape(server->Port()).rfind("HTTP/1.1 200", 0), 0u);
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  const bool inTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "Stop still waiting 10 s on clients that trickle";
  trickling.Stop();
  stopped.get();
  EXPECT_FALSE(Client(server->Port()).Connected()) << "still listening after Stop";
}

// Idle connections past the workers and the few waiting for them stay in
// the kernel's listen backlog: they cost the process no descriptor, which
// the units' line needs.
TEST(MetricsServer, IdleConnectionsWaitInTheKernelAndCostNoDescriptors) {
  constexpr std::size_t kIdle = 200;
  MetricsServer server(HostPort{"127.0.0.1", 0});
  server.Start([] { return std::string("tavik_up 1\n"); });
  const std::size_t before = OpenDescriptors();
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Client>(server.Port()));
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }
  // Once the first have been closed for sending nothing, the server has
  // accepted all that it ever holds at once.
  ASSERT_TRUE(Eventually([&] { return idle.front()->ClosedByServer(); }));
  const std::size_t held = OpenDescriptors() - before - kIdle;
  EXPECT_LE(held, 32u) << "descriptors the server holds for " << kIdle << " idle connections";
  idle.clear();
  server.Stop();
}
