#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One Modbus TCP request taken out of a connection's bytes.
struct MbapRequest {
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  // The PDU, function code first. With `oversize`, only the function code:
  // the ADU is longer than Modbus allows (260 bytes), and is dropped.
  std::vector<std::uint8_t> pdu;
  bool oversize = false;
};

// Frames Modbus TCP requests in a connection's byte stream by the MBAP
// header's length field alone, never by the function code, so that a
// request of any function, of any length, or arriving in pieces over any
// time, leaves the next one whole. What is not a request is dropped by its
// length: an ADU whose protocol id is not 0 (not Modbus), or whose length
// leaves no room for a function code.
class MbapFramer {
 public:
  static constexpr std::size_t kHeader = 7;     // transaction, protocol, length, unit
  static constexpr std::size_t kMaxAdu = 260;   // the header and 253 bytes of PDU

  void Add(const std::uint8_t* bytes, std::size_t count);
  // The next request, once its bytes are in (an oversize one as soon as its
  // function code is); empty while none is whole.
  std::optional<MbapRequest> Next();

 private:
  std::vector<std::uint8_t> held_;
  std::size_t skip_ = 0;  // bytes still to drop of an ADU passed over
};
