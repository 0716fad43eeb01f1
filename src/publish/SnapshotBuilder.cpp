/*
 * Turns the raw record into JSON members, writing them in place. Build looks up the members'
 * addresses when it has none for this snapshot, then converts each point whose source bytes differ
 * from the record of the last build, and keeps the new record for the next comparison. Convert
 * makes the values of all points except the time stamp, which Build hands to WriteTimeStamp.
 */
#include "publish/SnapshotBuilder.h"

#include <cstdio>
#include <cstring>

#include "publish/SharedTexts.h"

namespace {

// No text of the snapshot points into this device or this plug-in, which
// may be gone by the time a host reads its copy: the keys and the alarm
// words are the process's shared texts, the other texts copies.

std::uint16_t WordAt(const unsigned char* record, std::size_t offset) {
  // The copy works at odd offsets too, where reading through a cast pointer would need alignment.
  // The word is taken in the machine's byte order.
  std::uint16_t word;
  std::memcpy(&word, record + offset, sizeof word);
  return word;
}

// The record bytes a point's value is made from.
std::size_t SourceSize(Conversion conversion) {
  // These sizes must cover every byte the conversion reads: a change in a byte left out here would
  // not get its member rewritten.
  switch (conversion) {
    case Conversion::Energy: return 4;
    case Conversion::TimeStamp: return sizeof(tavik_Data_t::timeStamp);
    default: return 2;
  }
}

// Serves hundredths too, with a divisor of 100. A raw 267 over 10 gives the float nearest 26.7,
// which the snapshot carries as about 26.7000008.
Json::Value Tenths(float raw, float divisor) {
  // The unit's scaling is done in single precision; the snapshot carries
  // that float's exact value.
  return Json::Value(static_cast<double>(raw / divisor));
}

// Here 0 picks first and 1 picks second, the other way round from TwoState, where a set bit picks
// first.
Json::Value Choice(unsigned value, const Point& point) {
  if (value == 0) return point.first;
  if (value == 1) return point.second;
  return SharedTexts::Get().Invalid();
}

Json::Value Convert(const Point& point, const unsigned char* record) {
  const std::uint16_t word = WordAt(record, point.recordOffset);
  const auto s16 = static_cast<std::int16_t>(word);
  const bool bit = (word >> point.bit) & 1u;
  switch (point.conversion) {
    case Conversion::Alarm: return bit ? SharedTexts::Get().Alarm() : SharedTexts::Get().Normal();
    case Conversion::TwoState: return bit ? point.first : point.second;
    case Conversion::Flag: return Json::Value(bit ? 1 : 0);
    case Conversion::HighByte: return Json::Value(word >> 8);
    case Conversion::LowByte: return Json::Value(word & 0xFF);
    // The cast brings the sign back: a high byte of 0xFF gives -1 here and 255 under HighByte.
    case Conversion::SignedHighByte: return Json::Value(static_cast<std::int8_t>(word >> 8));
    case Conversion::SignedLowByte: return Json::Value(static_cast<std::int8_t>(word & 0xFF));
    case Conversion::TenthsSigned: return Tenths(s16, 10.0f);
    case Conversion::TenthsUnsigned: return Tenths(word, 10.0f);
    case Conversion::HundredthsSigned: return Tenths(s16, 100.0f);
    case Conversion::CountSigned: return Json::Value(static_cast<double>(s16));
    case Conversion::CountUnsigned: return Json::Value(static_cast<double>(word));
    case Conversion::Choice: return Choice(word, point);
    case Conversion::ChoiceLowByte: return Choice(word & 0xFFu, point);
    case Conversion::Energy: {
      // The low word comes first: 0x86A0 followed by 0x0001 makes 0x000186A0, which is 100000 and
      // is published as 1000. The integer division drops the remainder.
      const std::uint32_t energy =
          word | (std::uint32_t{WordAt(record, point.recordOffset + 2u)} << 16);
      return Json::Value(Json::UInt(energy / 100));
    }
    case Conversion::TimeStamp: break;  // written by the builder
  }
  return Json::Value();
}

}  // namespace

int FormatTimeStamp(const std::uint8_t* stamp, char* text, std::size_t size) {
  // The year's low byte comes first: 232 and 7 give 232 + 7 * 256 = 2024.
  const unsigned year = stamp[0] | (stamp[1] << 8);
  return std::snprintf(text, size, "%u-%u-%u %u:%u:%u", year, stamp[2], stamp[3], stamp[4],
                       stamp[5], stamp[6]);
}

std::string TimeStampText(const std::uint8_t (&stamp)[7]) {
  char text[32];
  // A two-byte year and five one-byte fields cannot fill the 32 characters, so the length returned
  // is that of the whole text, not of one cut short.
  const int length = FormatTimeStamp(stamp, text, sizeof text);
  return std::string(text, static_cast<std::size_t>(length));
}

void SnapshotBuilder::WriteTimeStamp(const tavik_Data_t& record, Json::Value& member) {
  char text[32];
  const int length = FormatTimeStamp(record.timeStamp, text, sizeof text);
  member = Json::Value(text, text + length);
}

void SnapshotBuilder::ResolveSlots(Json::Value& snapshot) {
  const SharedTexts& texts = SharedTexts::Get();
  // This reference stays good while the loop adds members to the snapshot, since map nodes do not
  // move.
  Json::Value& alerts = snapshot["AlertArray"];
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
    const Json::StaticString label = texts.Label(i);
    slots_[i] = &snapshot[label];
    // The alarm points must stand first in kUnitPoints, because alertSlots_ shares their index.
    if (i < kAlarmPointCount) {
      Json::Value& alert = alerts[label];
      if (alert.isNull()) alert = false;
      alertSlots_[i] = &alert;
    }
  }
  resolvedFor_ = &snapshot;
}

void SnapshotBuilder::Build(const tavik_Data_t& record, Json::Value& snapshot) {
  // The address alone does not settle it: a snapshot that is null again at the same address no
  // longer has the members the slots point to.
  const bool everything = resolvedFor_ != &snapshot || !snapshot.isObject();
  if (everything) ResolveSlots(snapshot);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  const auto* before = reinterpret_cast<const unsigned char*>(&built_);
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
    const Point& point = kUnitPoints[i];
    // The whole source word is compared, so when one bit changes, every point sharing that
    // register is written again.
    if (!everything && std::memcmp(bytes + point.recordOffset, before + point.recordOffset,
                                   SourceSize(point.conversion)) == 0) {
      continue;
    }
    if (point.conversion == Conversion::TimeStamp) {
      WriteTimeStamp(record, *slots_[i]);
      continue;
    }
    *slots_[i] = Convert(point, bytes);
    if (i < kAlarmPointCount) {
      *alertSlots_[i] = ((WordAt(bytes, point.recordOffset) >> point.bit) & 1u) != 0;
    }
  }
  // Copied only after the loop, which needs the previous record up to its last point.
  built_ = record;
}
