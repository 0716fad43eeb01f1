#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

#include "history/HistoryStore.h"
#include "history/HistoryTime.h"

class RecordDecoder;

// The snapshots of a unit's records in a time range, oldest first, as the
// plug-in decodes them. A record the plug-in refuses (a damaged one) is
// skipped, told to `refused` and counted, and the records after it are read
// as if it were not there.
class DecodedRange {
 public:
  using Visit = std::function<void(const HistoryRecord& record, const Json::Value& snapshot)>;

  DecodedRange(HistoryStore& store, std::string unit, HistoryRange range, RecordDecoder& decoder);

  // How many records the range holds, refused ones included.
  std::int64_t Size();
  // Decodes every record of the range. Lets through what the store and the
  // decoder throw, but for a refused record.
  void ForEach(const Visit& visit);

  const std::string& Unit() const { return unit_; }
  std::size_t Skipped() const { return skipped_; }

  // A refused record with the plug-in's reason.
  std::function<void(const HistoryRecord& record, const std::string& reason)> refused;
  // After each record, with how many have been read.
  std::function<void(std::int64_t done)> progress;

 private:
  HistoryStore& store_;
  std::string unit_;
  HistoryRange range_;
  RecordDecoder& decoder_;
  std::size_t skipped_ = 0;
};
