#pragma once

#include <functional>
#include <string>

#include "core/PassListener.h"
#include "host/JsonEventObserver.h"

// The host's observer of one unit's device in hubhost: writes the plug-in's
// calls as events and counts what one pass reports, for the listeners.
class PassObserver : public JsonEventObserver {
 public:
  using RecordSink = std::function<void(const unsigned char* data, unsigned length)>;

  // Records handed to SaveDeviceHistory go on to `keepRecord`.
  PassObserver(Sink sink, RecordSink keepRecord);

  // JsonEventObserver
  void OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                            const std::string& c, const std::string& d, bool state,
                            unsigned short seq) override;
  void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                        int kind) override;
  void OnCheckAOReport(const std::string& signalId, float value) override;
  void OnSaveDeviceHistory(const unsigned char* data, unsigned length) override;

  // Forgets the reports of the pass before.
  void StartPass() { reports_ = PassReports(); }
  const PassReports& Reports() const { return reports_; }

 private:
  RecordSink keepRecord_;
  PassReports reports_;
};
