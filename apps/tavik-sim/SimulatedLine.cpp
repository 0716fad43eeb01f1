/*
 * Turns one request PDU into the reply, noise and delay that the transport plays back. Each
 * request is numbered, then sorted by address: broadcast, gateway exception, unserved or served. A
 * served one must pass the silences, the random drops and the numbered faults before its unit's
 * registers are reached. One mutex covers that path, while the delay is only returned, so the
 * caller waits it out without the lock.
 */
#include "SimulatedLine.h"

#include <utility>

#include "sim/UnitSlave.h"

namespace {

constexpr std::uint8_t kServerFailure = 4;

// Setting the function's top bit marks an exception: function 3 with code 4 gives 0x83 0x04.
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, int code) {
  return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)};
}

bool IsWrite(std::uint8_t function) { return function == 6 || function == 16; }

}  // namespace

SimulatedLine::SimulatedLine(std::map<int, UnitRegisters> units, std::vector<UnitSilence> silences,
                             std::map<unsigned long, Fault> faults,
                             std::chrono::duration<double> lateDelay, LineFaults line)
    : units_(std::move(units)),
      silences_(std::move(silences)),
      faults_(std::move(faults)),
      lateDelay_(lateDelay),
      line_(std::move(line)) {}

std::uint8_t SimulatedLine::NextBabbleByte() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return line_.NextBabbleByte();
}

Answer SimulatedLine::AnswerRequest(int address, const std::uint8_t* pdu, std::size_t length) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Counted before any test, so broadcasts, empty PDUs and unserved addresses also use up the
  // numbers faults_ is keyed by.
  const unsigned long number = ++requests_;
  if (length < 1) return {};
  if (address == 0) {
    // Every unit on the line hears a broadcast; none answers it.
    if (IsWrite(pdu[0])) {
      std::uint8_t ignored[253];
      for (auto& [unitAddress, unit] : units_) AnswerRequestPdu(unit, pdu, length, ignored);
    }
    return {};
  }
  const auto gateway = line_.gatewayExceptions.find(address);
  if (gateway != line_.gatewayExceptions.end()) {
    Answer answer;
    answer.reply = ExceptionPdu(pdu[0], gateway->second);
    return answer;
  }
  const auto served = units_.find(address);
  if (served == units_.end()) return {};  // another unit's request
  return AnswerServed(address, served->second, pdu, length, number);
}

// Runs with mutex_ already held by AnswerRequest; it must not lock it again.
Answer SimulatedLine::AnswerServed(int address, UnitRegisters& unit, const std::uint8_t* pdu,
                                   std::size_t length, unsigned long number) {
  bool silent = false;
  // No early exit: Ignores() keeps count of requests, so every silence of this unit must see this
  // one.
  for (UnitSilence& silence : silences_) {
    if (silence.Unit() == address && silence.Ignores(UnitSilence::Clock::now())) silent = true;
  }
  if (silent || line_.DropsReply(address)) return {};

  Answer answer;
  const auto fault = faults_.find(number);
  if (fault != faults_.end()) {
    // Drop, Exception and Garble return before AnswerRequestPdu, so a write they hit changes no
    // register; with Late the write takes effect now and only its reply waits.
    switch (fault->second) {
      case Fault::Drop:
        return {};
      case Fault::Exception:
        answer.reply = ExceptionPdu(pdu[0], kServerFailure);
        return answer;
      case Fault::Garble:
        // The unit's address and a function, then noise that fits no frame
        // and no checksum.
        answer.after = {static_cast<std::uint8_t>(address), pdu[0], 0xFF, 0x00, 0x13, 0x37};
        return answer;
      case Fault::Late:
        // A unit busy elsewhere, or behind a slow gateway: the answer is
        // right but comes after the client stopped waiting for it.
        answer.delay = lateDelay_;
        break;
    }
  }
  // 253 bytes is the largest PDU: a 256-byte RTU frame less address and CRC.
  std::uint8_t reply[253];
  const std::size_t replyLength = AnswerRequestPdu(unit, pdu, length, reply);
  answer.before = line_.noiseBefore;
  answer.reply.assign(reply, reply + replyLength);
  answer.after = line_.noiseAfter;
  return answer;
}
