// hubhost: a host process that loads a device plug-in, configures a device
// for each unit of a site (one unless --site gives several) and polls
// simulated or real units with them. This file makes the capabilities and
// hands them to the core, which runs them in this order: their options,
// steps and listeners appear in it. The service comes first: it tells the
// service manager of the others' long set-up work (a history's conversion,
// its tier's build) from their Open on, and of the stop before they end.
#include "commission/CommissionCapability.h"
#include "core/Hub.h"
#include "export/commands/CommandsCapability.h"
#include "export/homeassistant/HomeAssistantCapability.h"
#include "export/state/MqttCapability.h"
#include "history/HistoryCapability.h"
#include "metrics/MetricsCapability.h"
#include "service/ServiceCapability.h"
#include "views/ViewsCapability.h"

int main(int argc, char** argv) {
  HistoryCapability history;
  ViewsCapability views;
  MqttCapability mqtt;
  CommandsCapability commands(mqtt);
  HomeAssistantCapability homeAssistant(mqtt, commands);
  MetricsCapability metrics;
  CommissionCapability commission;
  ServiceCapability service;
  return RunHub(argc, argv, {&service, &history, &views, &mqtt, &homeAssistant, &commands, &metrics,
                             &commission});
}
