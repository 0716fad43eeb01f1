#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "history/read/DecodedRange.h"

// The records as CSV (RFC 4180, UTF-8): a header, then a
// row per record, oldest first. The first column, "time", is the host's time
// of the record in local time (LocalTimeText); the others are the members of
// the snapshot the plug-in makes of the record, named and ordered as in the
// first record's snapshot (FlatMembers). A text is quoted when it needs to
// be, a number written as the snapshot has it, an absent or null member
// left empty. Returns the number of records written; none writes nothing.
std::size_t WriteHistoryCsv(DecodedRange& records, std::ostream& out);
