#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "metrics/server/HttpLimits.h"

// One client's connection to the metrics server, served on the server's
// thread: it waits `idle` for a request to begin, then gives the request
// `request` to be read whole and its response written, and closes the
// connection past either, after `requestsPerConnection` requests, or when
// the client asks. A client that trickles its request a byte at a time thus
// holds the connection no longer than the deadline. Requests sent behind
// another (pipelined) wait in the connection's buffer and are answered in
// turn.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  // Fills in the response's status, headers and body.
  using Responder = std::function<void(const Request&, Response&)>;
  // Told once, when the connection has been closed.
  using Closed = std::function<void(HttpConnection&)>;

  HttpConnection(boost::asio::ip::tcp::socket socket, const HttpLimits& limits,
                 const Responder& respond, Closed closed);

  void Start();
  // Ends the connection at once, whatever it waits for.
  void Close();

 private:
  void AwaitRequest();
  void ReadRequest();
  void Answer();
  void Refuse();  // a malformed or oversized request: 400, then closed
  void Write(bool keepOpen);
  // Closes the connection when `deadline` passes first.
  void ArmTimer(std::chrono::steady_clock::duration deadline);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const HttpLimits& limits_;
  const Responder& respond_;
  Closed closed_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Response response_;
  std::size_t served_ = 0;
  bool open_ = true;
};
