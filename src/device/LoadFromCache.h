#pragma once

#include <cstring>

#include "device/UniDataDevice.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
int UniDataDevice<DataType, ProtocolType, DataIdValue>::LoadFromCache(const unsigned char* data,
                                                                        int length) {
  if (data == nullptr || length != static_cast<int>(sizeof(DataType))) return 0;
  {
    const auto lock = TakeMutex();  // the snapshot may be built meanwhile
    std::memcpy(&record_, data, sizeof(DataType));
  }
  {
    std::lock_guard<std::mutex> lock(dataStateMutex_);
    dataReady_ = true;
  }
  // A restored record is published, checked and stored like a polled one.
  this->RoundDone();
  return 1;
}
