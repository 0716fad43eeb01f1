#include <dlfcn.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "host/HubController.h"
#include "host/HubVDevice.h"
#include "host/Provider.h"
#include "host/SPModbus.h"
#include "line/SimulatedTransport.h"

namespace {

// The calendar time the loaded plug-in sees. This program exports its own
// `time`, which the plug-in's reference binds to ahead of the C library's, so
// that a test chooses the time of each pass.
std::atomic<std::time_t> passTime{1700000000};

}  // namespace

extern "C" std::time_t time(std::time_t* out) {
  const std::time_t now = passTime.load();
  if (out != nullptr) *out = now;
  return now;
}

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

class LoadedPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(TAVIK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getProviders_ = reinterpret_cast<GetProviders>(dlsym(handle_, "get_providers"));
    ASSERT_NE(getProviders_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
  GetProviders getProviders_ = nullptr;
};

}  // namespace

TEST_F(LoadedPlugin, EachCallGivesOneNewProvider) {
  auto first = getProviders_();
  auto second = getProviders_();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_EQ(first[0].use_count(), 1);
}

TEST_F(LoadedPlugin, DevicesAreDistinctAndOutliveTheirProvider) {
  std::unique_ptr<VDeviceInterface> a;
  std::unique_ptr<VDeviceInterface> b;
  {
    auto providers = getProviders_();
    a.reset(providers[0]->create());
    b.reset(providers[0]->create());
  }
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->DeviceType(), "tavik");
  EXPECT_NE(dynamic_cast<HubVDevice*>(a.get()), nullptr);
  EXPECT_EQ(b->LoadFromCache(std::string(220, '\0')), 0);
}

TEST_F(LoadedPlugin, ExportsOnlyItsEntryPoint) {
  // Nothing of the plug-in's own beyond get_providers is visible.
  EXPECT_EQ(dlsym(handle_, "_ZN5tavikC1Ev"), nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN12tavikProviderD0Ev"), nullptr);
}

// A host may keep a copy of the snapshot it was handed (code 803 gives its
// address). The copy is a value of its own: later passes, the device's end
// and the plug-in's unloading leave it as it was.
TEST_F(LoadedPlugin, SnapshotCopyOutlivesDeviceAndPlugin) {
  auto unit = std::make_shared<UnitRegisters>();
  auto controller = std::make_shared<HubController>(std::make_unique<SimulatedTransport>(unit));
  std::unique_ptr<VDeviceInterface> device(getProviders_()[0]->create());
  auto& modbus = dynamic_cast<SPModbus&>(*device);
  modbus.Init(controller, 1, Json::Value(Json::objectValue));
  ASSERT_TRUE(controller->RunPass(modbus).ok);

  const Json::Value* live = nullptr;
  int used = 0;
  ASSERT_EQ(device->DeviceIoControl(803, nullptr, 0, &live, sizeof live, used), 0);
  const Json::Value copy = *live;
  const std::string before = Json::writeString(Json::StreamWriterBuilder(), copy);
  ASSERT_NE(copy["更新时间"].asString(), "");

  // A later pass, a minute on, with an alarm raised and the unit stopped.
  passTime += 61;
  unit->Set(2100, 0xFFFF);
  unit->Set(2152, 0);
  ASSERT_TRUE(controller->RunPass(modbus).ok);
  ASSERT_EQ(device->DeviceIoControl(803, nullptr, 0, &live, sizeof live, used), 0);
  EXPECT_NE(Json::writeString(Json::StreamWriterBuilder(), *live), before);

  device.reset();
  dlclose(handle_);
  handle_ = nullptr;
  EXPECT_EQ(Json::writeString(Json::StreamWriterBuilder(), copy), before);
}
