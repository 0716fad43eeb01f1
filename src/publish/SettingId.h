#pragma once

#include <string>

// The id of a signal's settings: the operator signal id with the character
// at position 3 made '6' and the one at position 8 made '1' ("150800310010"
// gives "150600311010"). Returns false for an id shorter than 9 characters,
// which has no setting id.
bool MakeSettingId(const std::string& signalId, std::string& settingId);
inline bool HasSettingId(const std::string& signalId) { return signalId.size() >= 9; }
