/*
 * Each call builds a new one-element vector holding a fresh provider for the caller.
 */
#include "plugin/get_providers.h"

#include "plugin/tavikProvider.h"

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<tavikProvider>());
  return providers;
}
