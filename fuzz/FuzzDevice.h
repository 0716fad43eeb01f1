#pragma once

#include <iostream>
#include <memory>

#include "device/tavik.h"
#include "host/HubController.h"
#include "line/SimulatedTransport.h"

// A device on the simulated unit, as the fuzz targets drive it; its
// diagnostic lines go nowhere.
class FuzzDevice : public tavik {
 public:
  FuzzDevice()
      : controller_(std::make_shared<HubController>(
            std::make_unique<SimulatedTransport>(std::make_shared<UnitRegisters>()))) {
    Init(controller_, 1, Json::Value(Json::objectValue));
  }
  bool Pass() { return controller_->RunPass(*this).ok; }
  void DeliverReplies() { controller_->Deliver(*this); }
  void SetMode(int mode) { b_mode_ = mode; }
  const tavik_Data_t& Record() const { return record_; }
  int State() const { return state_; }
  int WriteResult() const { return writeResult_; }
  std::uint16_t* Words() { return regBuffer_.data(); }

 private:
  std::shared_ptr<HubController> controller_;
};

// Silences standard output for the fuzzer's whole run.
inline void SilenceStandardOutput() {
  static std::streambuf* const kept = std::cout.rdbuf(nullptr);
  (void)kept;
}
