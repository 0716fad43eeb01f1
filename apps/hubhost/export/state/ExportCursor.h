#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// How far the broker is known to hold each unit's stored records: the
// highest record id up to which every record reached it (acknowledged), or
// is stood for by a state it acknowledged. A record sent but not
// acknowledged holds the cursor below it, whatever was acknowledged after
// it, so a loss of the connection, or of hubhost, loses nothing: what lies
// above the cursor is sent again (a duplicate at worst).
//
// A state stands for the records stored before it was sent (`coverId`,
// the unit's last stored record then): while connected and caught up, each
// record is either the state sent after it or equal to it, so the states
// the broker takes move the cursor, and a restart after a long connected
// run resends only what came after the last of them.
class ExportCursor {
 public:
  explicit ExportCursor(std::size_t units) : acked_(units, 0), sent_(units, 0), best_(units, 0) {}

  // The cursor read back at start (or the start's last record for a unit
  // that had none).
  void Load(std::size_t unit, std::int64_t id);
  std::int64_t Acknowledged(std::size_t unit) const { return acked_[unit]; }
  // The highest record handed to the broker since the last connect; the
  // catch-up goes on after it.
  std::int64_t Sent(std::size_t unit) const { return sent_[unit]; }

  // The record `id` was handed to the broker under the message id `mid`.
  void RecordSent(int mid, std::size_t unit, std::int64_t id);
  // The record `id` is not sent (the plug-in refused it): the catch-up goes
  // on after it.
  void Skipped(std::size_t unit, std::int64_t id) { sent_[unit] = std::max(sent_[unit], id); }
  // The unit's state was, standing for its records up to `coverId`.
  void StateSent(int mid, std::size_t unit, std::int64_t coverId);
  // The broker took `mid`; true when a cursor moved.
  bool Taken(int mid);
  // The connection was made again: nothing sent before it will be
  // acknowledged; the catch-up starts again at each cursor.
  void Rewind();

 private:
  struct Pending {
    std::size_t unit;
    std::int64_t id;
    bool record;  // a record, else a state that stands for records up to id
  };

  std::vector<std::int64_t> acked_;
  std::vector<std::int64_t> sent_;
  std::vector<std::int64_t> best_;  // the highest id acknowledged since the last rewind
  std::map<int, Pending> inFlight_;  // by message id
};
