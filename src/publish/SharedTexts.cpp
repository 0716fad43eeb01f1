/*
 * Lays out a table of label pointers and the bytes of all shared texts in one anonymous mapping,
 * which is filled once and then made read-only. The constructor adds up the size first and copies
 * afterwards, so both passes must cover the same texts.
 */
#include "publish/SharedTexts.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "device/UnitPoints.h"

namespace {

const char kAlarm[] = "告警";
const char kNormal[] = "正常";
const char kInvalid[] = "无效值";

}  // namespace

const SharedTexts& SharedTexts::Get() {
  static const SharedTexts texts;
  return texts;
}

SharedTexts::SharedTexts() {
  // sizeof of these arrays counts the terminating zero, as the + 1 below does for each label.
  std::size_t size = kUnitPoints.size() * sizeof(const char*) + sizeof kAlarm + sizeof kNormal +
                     sizeof kInvalid;
  for (const Point& point : kUnitPoints) size += std::strlen(point.label) + 1;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();

  // The pointers come first because a mapping starts on a page boundary, which suits their
  // alignment; the texts need none.
  auto* labels = static_cast<const char**>(mapping);
  char* next = static_cast<char*>(mapping) + kUnitPoints.size() * sizeof(const char*);
  const auto keep = [&next](const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    const char* kept = static_cast<const char*>(std::memcpy(next, text, length));
    next += length;
    return kept;
  };
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) labels[i] = keep(kUnitPoints[i].label);
  alarm_ = keep(kAlarm);
  normal_ = keep(kNormal);
  invalid_ = keep(kInvalid);
  labels_ = labels;
  // Nothing writes here again.
  mprotect(mapping, size, PROT_READ);
}
