/*
 * Walks a unit's stored records in a range and passes each decoded snapshot to the visitor, going
 * on after a refused one.
 */
#include "history/read/DecodedRange.h"

#include <utility>

#include "core/plugin/RecordDecoder.h"

DecodedRange::DecodedRange(HistoryStore& store, std::string unit, HistoryRange range,
                           RecordDecoder& decoder)
    : store_(store), unit_(std::move(unit)), range_(range), decoder_(decoder) {}

std::int64_t DecodedRange::Size() { return store_.Count(unit_, range_.fromMs, range_.toMs); }

void DecodedRange::ForEach(const Visit& visit) {
  std::int64_t done = 0;
  store_.Range(unit_, range_.fromMs, range_.toMs, [&](const HistoryRecord& record) {
    const Json::Value* snapshot = nullptr;
    try {
      snapshot = &decoder_.Decode(record.bytes, record.timeMs);
    } catch (const RecordRefused& refusal) {
      ++skipped_;
      if (refused) refused(record, refusal.what());
    }
    // Outside the try, so that a RecordRefused thrown by the visitor is not counted as a refusal.
    if (snapshot != nullptr) visit(record, *snapshot);
    // Refused records count too, so that done keeps step with Size().
    if (progress) progress(++done);
  });
}
