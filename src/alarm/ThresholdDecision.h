#pragma once

// The hysteresis of one limit: whether its alarm stands after `value`.
// A standing alarm clears at the recovery value (inclusive); a clear one is
// raised at the threshold (inclusive). Above limits raise on high values,
// below limits on low ones. A comparison with NaN is false, so NaN neither
// raises nor clears.
inline bool AlarmStandsAfter(bool standing, float value, float threshold, float recoverValue,
                             bool above) {
  if (standing) return above ? !(value <= recoverValue) : !(value >= recoverValue);
  return above ? value >= threshold : value <= threshold;
}
