// Passes complete on one thread while other threads make the calls a host
// may make from elsewhere: the snapshot as text and by address, register
// writes and the outcome of the last one, value queries and settings
// reloads. Built with ThreadSanitizer by the test command.
//
// What the host must serialise, this test serialises as a host would: a
// register write issues a Modbus request, and the device relies on one
// request outstanding at a time, so writes go through the controller's
// exchange like the passes do (HubController::Exclusive). The snapshot's
// address is taken, never read through, while passes run.
//
// Each thread makes a fixed number of calls, so the test's length is bounded
// by its work whatever the number of cores; a start signal makes the threads
// begin together so that their calls overlap.
#include <atomic>
#include <future>
#include <iostream>
#include <streambuf>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/WallClock.h"
#include "support/TempWorkDir.h"
#include "support/TestDevice.h"

namespace {

// Calls of each thread; enough for every kind of call to meet every other
// many times under ThreadSanitizer.
constexpr int kPasses = 2000;
constexpr int kSnapshots = 2000;
constexpr int kCommands = 4000;
constexpr int kQueries = 40000;
constexpr int kReloads = 2000;

// A clock that moves on a second at every reading, so that every pass has a
// new data time and the snapshot is built again and again, from any thread.
std::atomic<std::time_t> ticks{1765800000};
std::time_t Ticking() { return ticks.fetch_add(1); }

// Takes the device's diagnostic lines and keeps nothing. Unlike a captured
// standard output, it takes no lock: the stdio lock of every line would order
// the threads and hide races from ThreadSanitizer.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

Json::Value Mode(int mode) {
  Json::Value settings;
  settings["appSetting"]["b_mode"] = mode;
  if (mode == 5) {
    Json::Value& item = settings["thresholdSetting"]["t"];
    item["ID"] = "1508001";
    item["SignalName"] = "回风温度";
    item["UpValue"] = 20;
    item["UpReconverValue"] = 18;
    item["UpAlarmLevel"] = 2;
  }
  settings["aoSetting"]["150600101010"]["periodicOn"] = true;
  return settings;
}

}  // namespace

TEST(ConcurrentCalls, PassesAndHostCallsFromOtherThreads) {
  TempWorkDir dir;
  dir.Write("ini/tavik.ini",
            "[AI]\n回风温度=150800100010,回风温度\n设定温度=150800310010,设定温度\n"
            "[ALARM]\n火灾告警=160800010010\n");
  wall_clock::SetSourceForTest(&Ticking);
  SimulatedRig rig;
  rig.device.SetObserver(nullptr);
  Discard discard;
  std::streambuf* const standardOutput = std::cout.rdbuf(&discard);
  rig.device.InitSetting(Mode(1));

  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  const auto start = [started] { started.wait(); };
  std::atomic<int> completed{0};
  std::thread device([&] {
    start();
    for (int i = 0; i < kPasses; ++i) {
      if (rig.controller->RunPass(rig.device).ok) ++completed;
    }
  });

  std::thread snapshots([&] {
    start();
    std::vector<char> out(64 * 1024);
    for (int i = 0; i < kSnapshots; ++i) {
      int used = 0;
      rig.device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), used);
      rig.device.DeviceIoControl(803, nullptr, 0, out.data(), static_cast<int>(out.size()), used);
    }
  });

  std::thread commands([&] {
    start();
    const std::uint16_t write[] = {3002, 500};
    const std::string setPoint = R"({"signal_id":"150800310010","SetValue":24.5})";
    unsigned char out[4];
    for (int i = 0; i < kCommands; ++i) {
      rig.controller->Exclusive(rig.device, [&] {
        int used = 0;
        if (i % 2 == 0) {
          rig.device.DeviceIoControl(206, write, sizeof write, nullptr, 0, used);
        } else {
          rig.device.DeviceIoControl(310, setPoint.data(), static_cast<int>(setPoint.size()),
                                     nullptr, 0, used);
        }
      });
      int used = 0;
      rig.device.DeviceIoControl(1, nullptr, 0, out, sizeof out, used);  // the outcome
    }
  });

  std::thread queries([&] {
    start();
    for (int i = 0; i < kQueries; ++i) {
      try {
        rig.device.Get_Value(1, "回风温度");
      } catch (const std::out_of_range&) {
      }
    }
  });

  std::thread settings([&] {
    start();
    // In mode 3 round completion builds no snapshot: only the other threads do.
    const int modes[] = {5, 1, 3};
    for (int i = 0; i < kReloads; ++i) rig.device.InitSetting(Mode(modes[i % 3]));
  });

  go.set_value();
  for (std::thread* t : {&device, &snapshots, &commands, &queries, &settings}) t->join();
  std::cout.rdbuf(standardOutput);
  wall_clock::SetSourceForTest(nullptr);
  // Writes go between passes (the exchange is the controller's); a write that
  // lands mid-pass abandons it, so most, not all, complete.
  EXPECT_GT(completed.load(), kPasses / 4);
}
