#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

class Provider;
class VDeviceInterface;

// Reads stored records with the plug-in itself: each record is handed to a
// scratch device through LoadFromCache, configured as the unit's device is,
// and the snapshot read back with code 801. The columns of a history are so
// exactly the snapshot's, each value converted once, by the plug-in.
//
// Each record gets a new scratch device: a device rebuilds its snapshot only
// for a pass of a new second of its clock, and records are decoded many to
// the second. The scratch devices' diagnostic lines are not shown.
class RecordDecoder {
 public:
  RecordDecoder(const Provider& provider, unsigned dataId, Json::Value settings);

  // The snapshot of one record. Throws std::runtime_error when the plug-in
  // refuses the record or gives no snapshot, and what the plug-in throws
  // from its configuration.
  Json::Value Decode(const std::string& bytes);

 private:
  std::unique_ptr<VDeviceInterface> NewDevice() const;

  const Provider& provider_;
  unsigned dataId_;
  Json::Value settings_;
  std::vector<char> text_;  // the snapshot text, reused from record to record
};

// The snapshot's members in its order, an object's own members after its
// name and a dot ("AlertArray.火灾告警"), so that each value is one cell.
std::vector<std::pair<std::string, Json::Value>> FlatMembers(const Json::Value& snapshot);

// Whether any alarm of the snapshot's "AlertArray" stands.
bool AnyAlarmStanding(const Json::Value& snapshot);
