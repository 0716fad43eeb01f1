#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/HubSPDevice.h"
#include "host/ModbusRequest.h"

// A Modbus client device. The device issues at most one request at a time
// through the modbus_* calls; the controller sends it, checks the reply
// against it, fills regBuffer_ and calls process_payload.
class HOST_API SPModbus : public HubSPDevice {
 public:
  using tab_type = std::uint16_t*;

  SPModbus();
  ~SPModbus() override;

  // Reads "aoSetting" (see HubVDevice::InitSetting). Returns 0.
  int InitSetting(const Json::Value& settings) override;
  // Checks a reply PDU (function code first) against the request in flight.
  // A reply that answers it fills regBuffer_ and returns what process_payload
  // returns; anything else calls on_error and returns -1 (see LastReplyError).
  int process(unsigned char* pdu, unsigned length) override;
  bool IsProcessing() override;

  // The reply has been decoded into regBuffer_ (`count` words).
  virtual int process_payload(tab_type table, unsigned count) = 0;
  // A request failed. Prints "SPModbus get error" and returns 0.
  virtual int on_error();

  // Issue a request; it replaces any request not yet sent. Return 0, or -1
  // for a request Modbus cannot carry (no request is issued then).
  int modbus_read_registers(int start, int count);
  int modbus_write_register(int address, int value);
  int modbus_write_registers(int address, int count, const unsigned short* values);

  // The controller's side. TakeRequest moves the waiting request in flight.
  bool TakeRequest(ModbusRequest& request);
  // Ends the request in flight without a reply (timeout, line fault).
  void AbandonRequest();
  // Why the last reply handed to process() was refused.
  const std::string& LastReplyError() const { return lastReplyError_; }
  std::uint8_t SlaveId() const { return slaveId_; }

 protected:
  int state_ = 0;
  std::uint8_t slaveId_ = 0;  // Modbus unit address of the device
  std::array<std::uint16_t, ModbusRequest::kMaxRead> regBuffer_{};

 private:
  void Issue(const ModbusRequest& request);

  std::mutex requestMutex_;  // guards the two requests and their flags
  ModbusRequest waiting_;
  bool hasWaiting_ = false;
  ModbusRequest inFlight_;
  bool hasInFlight_ = false;
  std::string lastReplyError_;
};
