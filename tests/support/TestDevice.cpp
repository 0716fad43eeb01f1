/*
 * Wires a device to a simulated unit through a controller, and replaces the wall clock while a
 * TestClock lives.
 */
#include "support/TestDevice.h"

#include <algorithm>

#include "device/WallClock.h"

int TestTavik::ReplyForTest(std::initializer_list<std::uint16_t> words) {
  std::copy(words.begin(), words.end(), regBuffer_.begin());
  return process_payload(regBuffer_.data(), static_cast<unsigned>(words.size()));
}

SimulatedRig::SimulatedRig()
    : controller(std::make_shared<HubController>(std::make_unique<SimulatedTransport>(unit))) {
  // Set before Init, so host calls made during Init can be recorded too.
  device.SetObserver(&observer);
  device.Init(controller, 1, Json::Value(Json::objectValue));
}

ExchangeOutcome SimulatedRig::Pass() { return controller->RunPass(device); }

ExchangeOutcome SimulatedRig::Deliver() { return controller->Deliver(device); }

std::time_t TestClock::now = 0;

TestClock::TestClock(std::time_t start) {
  now = start;
  // Reads now at each call, so assigning TestClock::now moves the time.
  wall_clock::SetSourceForTest([] { return TestClock::now; });
}

TestClock::~TestClock() { wall_clock::SetSourceForTest(nullptr); }
