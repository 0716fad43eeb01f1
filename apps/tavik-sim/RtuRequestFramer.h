#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Finds Modbus RTU request frames, for any address, in the bytes a serial
// line carries: its own masters' requests, but also other units' replies,
// requests of functions the unit does not serve, noise, frames cut short.
//
// A frame ends at a silence of 3.5 characters (Silence()): whatever is held
// then and has not formed a frame is dropped, so that it cannot swallow the
// next request. Between silences, a frame is recognised by its function
// code's length and its CRC; a function whose request length is not known
// from its first bytes is taken as all the bytes held, when their CRC
// holds, so that it is answered at once instead of after a silence. Bytes
// that start no valid frame are passed over one at a time: a request read
// together with what came before it (a late read on a loaded machine
// gathers both) is still found.
class RtuRequestFramer {
 public:
  // An RTU frame is at most 256 bytes; more than twice that held without a
  // silence is a babbling line, and its oldest bytes go.
  static constexpr std::size_t kMaxHeld = 512;

  void Add(const std::uint8_t* bytes, std::size_t count);
  // The line fell silent for 3.5 characters: what is held is no frame.
  void Silence() { held_.clear(); }
  bool Holding() const { return !held_.empty(); }
  // The next request frame (address to CRC) in the bytes held, taken out of
  // them; empty while they hold none.
  std::vector<std::uint8_t> Next();

 private:
  std::vector<std::uint8_t> held_;
};

// Modbus RTU's CRC-16 (polynomial 0xA001, from 0xFFFF), low byte first on
// the wire.
std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length);
