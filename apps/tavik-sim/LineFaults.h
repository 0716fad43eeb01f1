#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Faults of the line rather than of one request, for benches and tests:
// what field engineers meet on real lines.
struct LineFaults {
  std::vector<std::uint8_t> noiseBefore;  // sent before every reply (a driver turning on)
  std::vector<std::uint8_t> noiseAfter;   // and after it
  bool echo = false;        // serial: every request comes back first (a two-wire adapter)
  bool babble = false;      // serial: no reply; a byte every quarter second, never a frame
  // This share of replies, at random, is not sent: of the unit at an
  // address, or (at 0) of every unit.
  std::map<int, double> dropRates;
  std::map<int, int> gatewayExceptions;  // unit address: exception code a gateway answers for it
  double idleCloseSeconds = 0;  // TCP: a connection idle this long is closed; 0 never
  std::mt19937 random{1};

  // True when the reply of `unit` now due is to be dropped.
  bool DropsReply(int unit);
  // The next byte of the babble: the start of a "reply" that promises 250
  // bytes, then zeros.
  std::uint8_t NextBabbleByte();

 private:
  unsigned long babbled_ = 0;
};

// "ff" or "a55a13": bytes in hex. Throws std::invalid_argument naming `option`.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text, const std::string& option);
// "P" or "UNIT:P", P from 0 to 1. Throws std::invalid_argument.
void AddDropRate(LineFaults& faults, const std::string& text);
// "UNIT:CODE", CODE 10 or 11. Throws std::invalid_argument.
void AddGatewayException(LineFaults& faults, const std::string& text);
