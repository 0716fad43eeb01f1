#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Takes values off the front of a fuzzer's input; past the end it gives
// zeros and empty texts, so every input is a valid program.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const std::size_t n = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // Up to `max` bytes, as text.
  std::string TakeText(std::size_t max) {
    const std::size_t n = size_ < max ? size_ : max;
    std::string text(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return text;
  }
  // Everything up to the separator byte (or the end), the separator dropped.
  std::string TakeUntil(char separator) {
    const void* found = std::memchr(data_, separator, size_);
    const std::size_t n = found ? static_cast<const std::uint8_t*>(found) - data_ : size_;
    std::string text = TakeText(n);
    if (size_ > 0) Take<char>();
    return text;
  }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};
