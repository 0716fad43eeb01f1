#pragma once

#include <string>

#include <json/value.h>

#include "line/listen/ExchangePairing.h"

// What a monitor heard, for people: the line, how long it listened, what
// the other master did (its requests, the replies, its pause after a
// reply), then each unit's counts and reply times, and the noise between
// exchanges:
//   --- monitor /dev/ttyUSB0 9600 8N1, 60.0 s ---
//   the other master: 93 requests, 92 replies; its pause after a reply 4.1/6.0/9.8 ms (min/mean/max)
//   unit 1: 93 requests, 92 replies, 0 CRC errors, 0 exceptions, 1 timeouts, 0 noise bytes; replies in 10.2/11.0/15.3 ms
//   line: 3 noise bytes outside exchanges
std::string MonitorReportText(const std::string& line, double seconds, const ExchangePairing& heard);

// The same for programs, the args of the "monitor" event:
// {"seconds", "requests", "replies", "pauseMs": {"min", "mean", "max"} or
// null, "units": {"1": {"requests", "replies", "crcErrors", "exceptions",
// "timeouts", "noise", "replyMs"}}, "lineNoise"}.
Json::Value MonitorReportArgs(double seconds, const ExchangePairing& heard);

// An exchange heard, the args of an "exchange" event: {"unit", "function",
// "register", "count", "outcome": "reply", "exception", "crc" or
// "timeout", "exception": CODE (exceptions only), "ms" (null for a
// timeout)}.
Json::Value ExchangeArgs(const HeardExchange& exchange);
