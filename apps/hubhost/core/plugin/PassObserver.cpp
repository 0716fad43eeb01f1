/*
 * Passes each plug-in callback to the base observer first, then adds it to the tallies of the
 * current pass or hands the record on. The tallies grow until StartPass replaces them, so it has
 * to be called before each pass whose counts are to stand alone.
 */
#include "core/plugin/PassObserver.h"

PassObserver::PassObserver(Sink sink, RecordSink keepRecord)
    : JsonEventObserver(std::move(sink)), keepRecord_(std::move(keepRecord)) {}

void PassObserver::OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                                        const std::string& c, const std::string& d, bool state,
                                        unsigned short seq) {
  JsonEventObserver::OnCheckThresholdBool(level, a, b, c, d, state, seq);
  // Counts reports of both states; only those with `state` true join the standing alarms.
  ++reports_.alarmReports;
  // A bit alarm names its label in the fourth place; a configured limit
  // names it first and describes itself in the fifth.
  if (state) reports_.standing.push_back(a == b ? d + " (" + b + ")" : a + " (" + b + "): " + d);
}

void PassObserver::OnCheckThreshold(const std::string& id, const std::string& name, float value,
                                    int kind) {
  JsonEventObserver::OnCheckThreshold(id, name, value, kind);
  ++reports_.analogChecks;
}

void PassObserver::OnCheckAOReport(const std::string& signalId, float value) {
  JsonEventObserver::OnCheckAOReport(signalId, value);
  ++reports_.changeReports;
}

void PassObserver::OnSaveDeviceHistory(const unsigned char* data, unsigned length) {
  JsonEventObserver::OnSaveDeviceHistory(data, length);
  // The pointer and length go on as received, with no copy made here.
  keepRecord_(data, length);
}
