#pragma once

// The plug-in's control codes (DeviceIoControl), as the bench calls them.
namespace control_codes {

constexpr int kWriteRegister = 206;   // word 0 the address, word 1 the value
constexpr int kWriteRegisters = 210;  // word 0 the address, the values after it
constexpr int kSetPoint = 310;        // {"signal_id": ..., "SetValue": ...}
constexpr int kSwitch = 320;          // the signal id: bare in mode 1, else {"signal_id": ...}
constexpr int kSnapshotText = 801;    // the snapshot as JSON text
constexpr int kSnapshotAddress = 803;  // the snapshot object's address

// Whether `code` starts a register write.
constexpr bool Writes(int code) {
  return code == kWriteRegister || code == kWriteRegisters || code == kSetPoint || code == kSwitch;
}

// Whether `code` is a command of the plug-in's. Any other code gives the
// outcome of the last write (4 bytes): -1 none issued, 1 echoed, 3 a wrong
// echo.
constexpr bool IsCommand(int code) {
  return Writes(code) || code == kSnapshotText || code == kSnapshotAddress;
}

}  // namespace control_codes

