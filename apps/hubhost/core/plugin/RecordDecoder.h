#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

class Provider;
class VDeviceInterface;

// A stored record that the plug-in does not take (LoadFromCache refuses it).
class RecordRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads stored records with the plug-in itself: each record is handed to a
// scratch device through LoadFromCache, configured as the unit's device is,
// and the device's own snapshot read where it lies (code 803 gives its
// address; hubhost and the plug-in share the JSON library), with no text
// made and parsed back. The columns of a history are so exactly the
// snapshot's, each value converted once, by the plug-in.
//
// One scratch device reads every record, so that its configuration (the
// dictionary file above all) is read once. A device rebuilds its snapshot
// only for a record of a new second of its clock: each record is loaded at
// its own time (PluginClock), and a record of the same second as the one
// before is loaded at another second first. The snapshot's time stamp is
// so the record's, to the second. The scratch device's diagnostic lines are
// not shown.
class RecordDecoder {
 public:
  // Throws what the plug-in throws from its configuration.
  RecordDecoder(const Provider& provider, unsigned dataId, const Json::Value& settings);
  ~RecordDecoder();
  RecordDecoder(const RecordDecoder&) = delete;
  RecordDecoder& operator=(const RecordDecoder&) = delete;

  // The snapshot of one record stored at `timeMs`: the scratch device's
  // own, valid until the next Decode. Throws RecordRefused when the plug-in
  // refuses the record, std::runtime_error when it gives no snapshot.
  const Json::Value& Decode(const std::string& bytes, std::int64_t timeMs);

 private:
  // Loads the record at `seconds`; the device's snapshot, built for it.
  const Json::Value* Load(const std::string& bytes, std::time_t seconds);

  std::unique_ptr<VDeviceInterface> device_;
  std::time_t builtAt_ = -1;  // the second of the snapshot last built
};

// A member of a snapshot as one cell: a member of the snapshot itself, or
// of an object member ("AlertArray.火灾告警"). Names and value are the
// snapshot's own, valid while it is.
struct FlatMember {
  std::string_view outer;
  std::string_view inner;  // empty for a member of the snapshot itself
  bool nested = false;
  const Json::Value* value = nullptr;

  // "outer" or "outer.inner".
  std::string Name() const;
  bool HasName(std::string_view name) const;
};

// The snapshot's members in its order, an object's own members after its
// name and a dot, so that each value is one cell. Fills `members`, whose
// room is kept from snapshot to snapshot.
void FlatMembers(const Json::Value& snapshot, std::vector<FlatMember>& members);

// Whether any alarm of the snapshot's "AlertArray" stands.
bool AnyAlarmStanding(const Json::Value& snapshot);
