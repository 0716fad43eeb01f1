#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/HostApi.h"

// Root interface of every device the host drives. The order of the virtual
// operations is the layout the host relies on; do not reorder.
class HOST_API VDeviceInterface {
 public:
  // A single value by id and name. The default refuses every query.
  // Throws std::out_of_range whose what() is the reason.
  virtual float Get_Value(unsigned id, const std::string& name) const {
    (void)id;
    (void)name;
    throw std::out_of_range("数据未就绪");
  }
  // Restores the device record from bytes the host kept.
  virtual int LoadFromCache(const std::string& bytes) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  }
  // Returns 1 when the record was taken over, 0 when the bytes were refused.
  virtual int LoadFromCache(const unsigned char* data, int length) = 0;
  virtual std::uint32_t DataId() const { return dataId_; }
  virtual const std::string& DeviceType() const { return deviceType_; }
  // Control request. `outUsed` receives the bytes placed (or needed) in `out`.
  virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                              int& outUsed) = 0;
  // The device's work at the end of a polling pass.
  virtual void RoundDone() {}
  virtual bool UseControllerDb() { return useControllerDb_; }
  virtual ~VDeviceInterface();

 protected:
  std::uint32_t dataId_ = 0;
  std::string deviceType_;
  bool useControllerDb_ = false;
};
