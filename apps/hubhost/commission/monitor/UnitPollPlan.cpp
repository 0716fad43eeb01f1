#include "commission/monitor/UnitPollPlan.h"

#include <memory>
#include <stdexcept>

#include "core/Site.h"
#include "host/HubController.h"
#include "host/SPModbus.h"
#include "line/ModbusTransport.h"

namespace {

// Answers each read with zeros and keeps it; anything else goes unsent.
class PlanRecorder : public ModbusTransport {
 public:
  explicit PlanRecorder(std::vector<ModbusRequest>& plan) : plan_(plan) {}

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override {
    constexpr std::uint8_t kReadHoldingRegisters = 3;
    reply.sent = 0;
    if (request.function != kReadHoldingRegisters) {
      fault = LinkFault::Unsent;
      reason = "not a read";
      return false;
    }
    plan_.push_back(request);
    reply.bytes.fill(0);
    reply.bytes[0] = kReadHoldingRegisters;
    reply.bytes[1] = static_cast<std::uint8_t>(2 * request.count);
    reply.length = 2 + 2u * request.count;
    fault = LinkFault::None;
    return true;
  }

 private:
  std::vector<ModbusRequest>& plan_;
};

}  // namespace

std::vector<ModbusRequest> UnitPollPlan(Site& site, std::size_t unit) {
  std::vector<ModbusRequest> plan;
  const UnitConfig& config = site.Config(unit);
  auto controller = std::make_shared<HubController>(std::make_unique<PlanRecorder>(plan), 0);
  // Declared after the controller, so destroyed before it.
  std::unique_ptr<VDeviceInterface> device(site.DeviceProvider().create());
  auto* modbus = dynamic_cast<SPModbus*>(device.get());
  if (modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
  modbus->Init(controller, config.dataId, config.settings);
  site.InDictionaryFolder([&] { modbus->InitSetting(config.settings); });
  controller->RunPass(*modbus);
  return plan;
}
