#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// Finds Modbus RTU request frames, for any address, in the bytes a serial
// line carries: its own masters' requests, but also other units' replies,
// requests of functions the unit does not serve, noise, frames cut short.
//
// A frame ends at a silence of 3.5 characters (Silence()): whatever is held
// then and has not formed a frame is dropped, so that it cannot swallow the
// next request. Between silences, a frame is recognised by its function
// code's length and its CRC. Bytes that start no valid frame are passed
// over one at a time: a request read together with what came before it (a
// late read on a loaded machine gathers both) is still found.
//
// Where a frame must start (after a silence, or right after a frame) is
// trusted more than any later offset, which holds a frame only when what
// came before was none:
// - while a request the unit serves (functions 3, 6 and 16, of a length
//   they allow) is arriving there, frames seen inside its bytes are not
//   taken: a long write's data may hold a shorter frame and its CRC;
// - a function whose request length its first bytes do not give
//   (diagnostics, codes of 0x80 and above, unknown codes) is taken there as
//   soon as the bytes held carry its CRC, so that it is answered at once;
//   at a later offset, only at a silence: noise passes the CRC at one
//   offset or another every few hundred bytes, and would be answered.
//
// Each byte is looked at a bounded number of times: a start when its
// function code comes in and when its length is reached, the CRC of the
// frame where a frame must start carried along byte by byte, the frames of
// unknown length ending at a silence found in one pass back over the bytes.
class RtuRequestFramer {
 public:
  // About the most bytes held: an RTU frame is at most 256 bytes, and the
  // bytes before the last 256, which can start none any more, go now and
  // then.
  static constexpr std::size_t kMaxHeld = 512;

  void Add(const std::uint8_t* bytes, std::size_t count);
  // The line fell silent for 3.5 characters: a frame of unknown length that
  // ends here is found, and what formed no frame is dropped.
  void Silence();
  bool Holding() const { return End() > from_; }
  // The next request frame (address to CRC) found, in the order of the
  // line; empty while none is.
  std::vector<std::uint8_t> Next();

 private:
  struct Frame {
    std::uint64_t start;
    std::size_t length;
  };

  std::uint64_t End() const { return base_ + held_.size(); }
  const std::uint8_t* At(std::uint64_t position) const { return held_.data() + (position - base_); }
  void Take(std::uint8_t byte);
  void LookAtAnchor();
  void LookAt(std::uint64_t start);
  void Found(const Frame& frame);
  void Emit(const Frame& frame);
  void ReleaseDeferred();
  void DropOldBytes();

  // Bytes from stream position base_ on; positions count every byte added.
  std::vector<std::uint8_t> held_;
  std::uint64_t base_ = 0;
  // Frames start at or after this position: earlier bytes are taken by a
  // frame, or too far back to start one.
  std::uint64_t from_ = 0;
  // Where a frame must start, while the frame there may still be arriving;
  // the CRC of its bytes so far.
  std::uint64_t anchor_ = 0;
  bool anchored_ = true;
  std::uint16_t anchorCrc_ = 0xFFFF;
  // A served request is arriving at the anchor: frames found inside it wait
  // in deferred_ until it turns out to be none.
  bool anchorBlocks_ = false;
  std::vector<Frame> deferred_;
  // Starts to look at again once the stream reaches the key's length: their
  // byte count comes in, or their last byte.
  std::multimap<std::uint64_t, std::uint64_t> due_;
  std::deque<std::vector<std::uint8_t>> ready_;
};

// Modbus RTU's CRC-16 (polynomial 0xA001, from 0xFFFF), low byte first on
// the wire.
std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length);
