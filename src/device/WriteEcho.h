#pragma once

// Transaction states of a pending register write: the reply that arrives in
// one of them is the unit's echo of that write.
enum WriteEchoState : int {
  kEchoSingle = 206,          // one register, any address
  kEchoSeveral = 210,         // several consecutive registers
  kEchoSwitchOn = 500,        // 1 to reg3000
  kEchoSwitchOff = 506,       // 0 to reg3000
  kEchoSetTemperature = 600,  // a value to reg3001
  kEchoSetHumidity = 602,     // a value to reg3002
};
