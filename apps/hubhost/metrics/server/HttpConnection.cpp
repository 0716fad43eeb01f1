/*
 * Serves one connection as a chain of asynchronous steps: AwaitRequest, ReadRequest, then Answer
 * or Refuse, and Write, which goes back to AwaitRequest or closes. One timer bounds the whole
 * chain, set to the idle limit and then to the request's. Each pending handler holds a shared
 * pointer to the connection, so it must be owned by one before Start.
 */
#include "metrics/server/HttpConnection.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Keeps limits and respond by reference, so both must outlive the connection. With limits of 8192
// header and 4096 body bytes, the buffer may grow to 24576.
HttpConnection::HttpConnection(asio::ip::tcp::socket socket, const HttpLimits& limits,
                               const Responder& respond, Closed closed)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      limits_(limits),
      respond_(respond),
      closed_(std::move(closed)),
      // Room for a request's head and body, and for what a client has sent
      // behind it.
      buffer_(2 * (limits.headerBytes + limits.bodyBytes)) {}

void HttpConnection::Start() { AwaitRequest(); }

void HttpConnection::Close() {
  // Closing makes the pending operations complete with errors, and their handlers may call Close
  // again; this keeps closed_ to a single call.
  if (!open_) return;
  open_ = false;
  timer_.cancel();
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The owner may drop its reference in this call, so whoever calls Close must hold one; the
  // handlers do, through self.
  closed_(*this);
}

void HttpConnection::ArmTimer(std::chrono::steady_clock::duration deadline) {
  timer_.expires_after(deadline);
  timer_.async_wait([self = shared_from_this()](const error_code& error) {
    // A timer set again since this wait began is not past its new time.
    if (!error && self->timer_.expiry() <= std::chrono::steady_clock::now()) self->Close();
  });
}

void HttpConnection::AwaitRequest() {
  // A write may have finished just before Close, with its handler still to run.
  if (!open_) return;
  // The next request may have come already, behind the last one.
  if (buffer_.size() > 0) return ReadRequest();
  ArmTimer(limits_.idle);
  socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](error_code error) {
    if (error || !self->open_) return self->Close();
    // A closed connection is readable too: the read that follows tells.
    self->ReadRequest();
  });
}

void HttpConnection::ReadRequest() {
  // Replaces the idle limit and is not set again for the write, so reading and answering share
  // this one allowance.
  ArmTimer(limits_.request);
  // A parser takes a single message, so each request gets a new one.
  parser_.emplace();
  parser_->header_limit(std::uint32_t(limits_.headerBytes));
  parser_->body_limit(limits_.bodyBytes);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](error_code error, std::size_t) {
                     if (!self->open_) return;
                     // With these the connection is over and nobody is left to answer; other
                     // errors, such as a limit exceeded, get the 400.
                     if (error == http::error::end_of_stream || error == asio::error::eof ||
                         error == asio::error::operation_aborted ||
                         error == asio::error::connection_reset) {
                       return self->Close();
                     }
                     if (error) return self->Refuse();
                     self->Answer();
                   });
}

void HttpConnection::Answer() {
  const Request& request = parser_->get();
  ++served_;
  response_ = Response();
  response_.version(request.version());
  // No length is worked out after this call: respond_ sets the content length itself.
  respond_(request, response_);
  // With a limit of 5, the fourth response still keeps the connection (4 < 5) and the fifth closes
  // it.
  Write(request.keep_alive() && served_ < limits_.requestsPerConnection);
}

void HttpConnection::Refuse() {
  response_ = Response(http::status::bad_request, 11);
  response_.content_length(0);
  Write(false);
}

void HttpConnection::Write(bool keepOpen) {
  response_.keep_alive(keepOpen);
  // The write reads from response_ until its handler runs, which is why the response is a member
  // and not a local.
  http::async_write(socket_, response_, [self = shared_from_this(), keepOpen](error_code error, std::size_t) {
    if (error || !keepOpen) return self->Close();
    self->AwaitRequest();
  });
}
