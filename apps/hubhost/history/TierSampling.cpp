#include "history/TierSampling.h"

#include <vector>

#include "core/plugin/RecordDecoder.h"

void TierSampleOf(const Json::Value& snapshot, TierSample& sample) {
  thread_local std::vector<FlatMember> members;
  FlatMembers(snapshot, members);
  sample.clear();
  for (const FlatMember& member : members) {
    const Json::Value& value = *member.value;
    if (value.isBool()) {
      const bool alarm = member.nested && member.outer == "AlertArray";
      sample.push_back({member.Name(), value.asBool() ? 1.0 : 0.0, alarm});
    } else if (value.isNumeric()) {
      sample.push_back({member.Name(), value.asDouble(), false});
    }
  }
}
