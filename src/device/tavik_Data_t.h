#pragma once

#include <cstddef>
#include <cstdint>

// The device record: one packed image of a polling pass, headed by the data
// id and closed by the local time of the pass. It is sent to the host, kept
// in its history and handed back from its cache, so its bytes are a format:
// 221 bytes, no padding, every field little-endian. Each register field holds
// the register value as the unit sent it; field `regNNNN` is holding register
// NNNN.
#pragma pack(push, 1)
struct tavik_Data_t {
  std::uint32_t dataId;
  // Alarm block, reg2100..reg2119.
  std::uint16_t reg2100, reg2101, reg2102, reg2103, reg2104, reg2105, reg2106, reg2107,
      reg2108, reg2109, reg2110, reg2111, reg2112, reg2113, reg2114, reg2115, reg2116,
      reg2117, reg2118, reg2119;
  std::uint16_t reg2130, reg2131, reg2132, reg2133;
  // reg2139..reg2147 as one block; of it only reg2139 is used. reg2142 and
  // reg2145..reg2147 are read a second time below and used from there.
  std::uint16_t reg2139, reg2140, reg2141, reg2142_first, reg2143, reg2144, reg2145_first,
      reg2146_first, reg2147_first;
  std::uint16_t reg2142;
  std::uint16_t reg2145, reg2146, reg2147;
  std::uint16_t reg2152, reg2153, reg2154, reg2155, reg2156;
  std::uint16_t reg2173, reg2174;
  std::uint16_t reg2180, reg2181, reg2182;
  std::uint16_t reg2206, reg2207, reg2208, reg2209, reg2210, reg2211, reg2212;
  std::uint16_t reg2217;
  std::uint16_t reg2226, reg2227;
  std::uint16_t reg2500, reg2501, reg2502, reg2503, reg2504;
  std::uint16_t reg2505, reg2506, reg2507, reg2508, reg2509, reg2510, reg2511, reg2512,
      reg2513;
  std::uint16_t reg2515;
  std::uint16_t reg2516, reg2517, reg2518;
  std::uint16_t reg2530, reg2531;
  std::uint16_t reg2532, reg2533, reg2534, reg2535;
  std::uint16_t reg2537, reg2538;
  std::uint16_t reg2539;
  std::uint16_t reg2540;
  std::uint16_t reg2542, reg2543;
  std::uint16_t reg2544;
  std::uint16_t reg2600;
  std::uint16_t reg2603;
  std::uint16_t reg2604;
  // Energy counter, one unsigned 32-bit quantity, low word first.
  std::uint16_t reg2974, reg2975;
  std::uint16_t reg3000;
  std::uint16_t reg3001, reg3002;
  std::uint16_t reg3052;
  std::uint16_t reg3064, reg3065, reg3066, reg3067;
  std::uint16_t reg3184, reg3185, reg3186, reg3187;
  // Local time of the pass as the host's get_ttime gives it: year (16-bit),
  // month, day, hour, minute, second.
  std::uint8_t timeStamp[7];
};
#pragma pack(pop)

static_assert(sizeof(tavik_Data_t) == 221, "the record is a 221-byte format");
static_assert(offsetof(tavik_Data_t, reg2100) == 4, "register blocks follow the data id");
static_assert(offsetof(tavik_Data_t, reg2139) == 52, "block reg2139..reg2147");
static_assert(offsetof(tavik_Data_t, reg2142) == 70, "second read of reg2142");
static_assert(offsetof(tavik_Data_t, reg2974) == 186, "energy counter");
static_assert(offsetof(tavik_Data_t, reg3184) == 206, "last block");
static_assert(offsetof(tavik_Data_t, timeStamp) == 214, "time stamp closes the record");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "register words are stored in native order, which must be little-endian");
