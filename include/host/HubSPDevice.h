#pragma once

#include <memory>

#include "host/HubVDevice.h"

enum class EnumParity { None, Odd, Even };

// A device on a serial port. The controller owns the port; the device asks
// for it to be open before it writes.
class HOST_API HubSPDevice : public HubVDevice {
 public:
  HubSPDevice();
  ~HubSPDevice() override;

  void Reset() override;
  int Init(std::weak_ptr<HubController> controller, unsigned dataId,
           const Json::Value& settings) override;

  // Starts a polling pass. The base has nothing to poll and returns 0.
  virtual int RefreshStatus();
  // Takes one reply frame from the line; the base understands none (-1).
  virtual int process(unsigned char* frame, unsigned length);
  // True while a request waits for its reply.
  virtual bool IsProcessing();
  virtual bool IsStalled();
  // Raw bytes to the line: the stand-in host's lines carry Modbus only (-1).
  virtual int SendData(const unsigned char* data, unsigned length);
  virtual int SendParityData(const unsigned char* data, unsigned length, EnumParity parity);
  // Asks for the port to be open; also fine when it is. Returns true.
  virtual bool OpenPort();
  virtual void ClosePort();

  int BaudRate() const { return baudRate_; }

 protected:
  int baudRate_ = 9600;
  std::weak_ptr<HubController> controller_;
};
