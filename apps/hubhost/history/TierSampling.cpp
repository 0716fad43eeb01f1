/*
 * Flattens a decoded snapshot and turns its numeric and boolean members into tier points,
 * overwriting the caller's sample in place.
 */
#include "history/TierSampling.h"

#include <vector>

#include "core/plugin/RecordDecoder.h"

void TierSampleOf(const Json::Value& snapshot, TierSample& sample) {
  thread_local std::vector<FlatMember> members;
  FlatMembers(snapshot, members);
  // The entries are reused, their names' room with them: a record's points
  // are the record before's.
  std::size_t used = 0;
  for (const FlatMember& member : members) {
    const Json::Value& value = *member.value;
    if (!value.isBool() && !value.isNumeric()) continue;
    if (used == sample.size()) sample.emplace_back();
    TierPoint& point = sample[used++];
    point.name.assign(member.outer.data(), member.outer.size());
    if (member.nested) {
      point.name += '.';
      point.name.append(member.inner.data(), member.inner.size());
    }
    // A number inside "AlertArray" stays analog: an alarm needs both the boolean and the nesting.
    point.alarm = value.isBool() && member.nested && member.outer == "AlertArray";
    point.value = value.isBool() ? (value.asBool() ? 1.0 : 0.0) : value.asDouble();
  }
  // Drops what a longer record before left: after 12 points, a record of 10 loses the last two.
  sample.resize(used);
}
