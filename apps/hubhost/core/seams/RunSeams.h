#pragma once

#include <functional>
#include <optional>

#include "core/seams/ExportStatus.h"
#include "core/seams/StartProgress.h"
#include "core/seams/StoredRecords.h"

// What capabilities offer each other, through the core and never by name:
// each is set by the capability that has it, in its Open or its Start, and
// read by the ones opened or started after it.
struct RunSeams {
  // The records this run stores; none when it keeps no history or only
  // reads one.
  StoredRecords* storedRecords = nullptr;
  // How the export stands; empty without an export.
  std::function<std::optional<MqttStatus>()> exportStatus;
  // How far the clock can be trusted: the marks (StoredClockMark bits) of
  // its latest reading, the one the latest record was stamped with, read
  // first at the start. Empty when nothing watches the clock (no history
  // is stored). Any thread.
  std::function<int()> clockMarks;
  // Where long set-up work tells how far it is, from Open until Begin.
  // Set at Open by the service (before the others: main gives it first);
  // empty when no service manager waits for the start.
  StartProgress starting;
};
