#pragma once

#include "core/PassListener.h"

// The event log's part of a pass: {"event": "pass", "args": [N, OUTCOME,
// REASON]}, and {"event": "unit", "args": ["lost", REASON] | ["back"]}.
class PassEvents : public PassListener {
 public:
  void OnPass(const PassDone& pass) override;
};
