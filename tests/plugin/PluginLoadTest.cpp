#include <dlfcn.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/HubVDevice.h"
#include "host/Provider.h"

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
