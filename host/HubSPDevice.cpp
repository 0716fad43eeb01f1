/*
 * Stands in for a device with a port: opening and resetting are only reported to the observer, and
 * status, processing and sending answer with constants.
 */
#include "host/HubSPDevice.h"

HubSPDevice::HubSPDevice() = default;
HubSPDevice::~HubSPDevice() = default;

void HubSPDevice::Reset() { observer_->OnReset(); }

int HubSPDevice::Init(std::weak_ptr<HubController> controller, unsigned dataId,
                      const Json::Value& settings) {
  // Copied before the move on the next line, which leaves the parameter empty. The base Init
  // ignores the controller and keeps only the data id.
  controller_ = controller;
  return HubVDevice::Init(std::move(controller), dataId, settings);
}

int HubSPDevice::RefreshStatus() { return 0; }
int HubSPDevice::process(unsigned char*, unsigned) { return -1; }
bool HubSPDevice::IsProcessing() { return false; }
bool HubSPDevice::IsStalled() { return false; }
int HubSPDevice::SendData(const unsigned char*, unsigned) { return -1; }
int HubSPDevice::SendParityData(const unsigned char*, unsigned, EnumParity) { return -1; }

bool HubSPDevice::OpenPort() {
  observer_->OnOpenPort();
  return true;
}

void HubSPDevice::ClosePort() {}
