/*
 * Checks the way of register words from a read on the line into a capture file and back into
 * simulated units. The first test puts a recorder in front of a transport over one simulated unit,
 * then looks at the word map it fills and at what the unit holds afterwards. The other tests put
 * JSON into a temporary folder and ask which units it names, or load it into a map of units;
 * malformed files must throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "InputFiles.h"
#include "commission/CapturedRegisters.h"
#include "commission/WholeFile.h"
#include "line/SimulatedTransport.h"
#include "sim/UnitRegisters.h"
#include "support/TempWorkDir.h"

namespace {

ModbusRequest Read(std::uint16_t start, std::uint16_t count) {
  ModbusRequest request;
  request.function = 3;
  request.address = start;
  request.count = count;
  return request;
}

}  // namespace

TEST(ReadRecorder, KeepsTheWordsOfReadsAndRefusesWritesUnsent) {
  auto unit = std::make_shared<UnitRegisters>();
  unit->Set(2142, 7);
  RegisterWords words;
  ReadRecorder recorder(std::make_unique<SimulatedTransport>(unit), words);
  ReplyPdu reply;
  LinkFault fault = LinkFault::None;
  std::string reason;
  ASSERT_TRUE(recorder.Transact(Read(2139, 9), reply, fault, reason)) << reason;
  unit->Set(2142, 8);  // read again, later: the later word is kept
  ASSERT_TRUE(recorder.Transact(Read(2142, 1), reply, fault, reason)) << reason;
  // The second read lies inside the first, which covers 2139 to 2147, so its word replaces the one
  // under the same address and the map stays at nine entries.
  EXPECT_EQ(words.size(), 9u);
  EXPECT_EQ(words.at(2142), 8);
  EXPECT_EQ(words.at(2139), unit->Get(2139));

  // An exception reply goes through to the device, keeping nothing.
  ASSERT_TRUE(recorder.Transact(Read(9000, 2), reply, fault, reason));
  // A Modbus exception reply carries the function code with its high bit set: 3 | 0x80 is 0x83.
  // Transact still returns true, because a reply did arrive.
  EXPECT_EQ(reply.bytes[0], 0x83);
  EXPECT_EQ(words.count(9000), 0u);

  ModbusRequest write;
  write.function = 6;
  write.address = 2142;
  write.count = 1;
  write.values[0] = 99;
  EXPECT_FALSE(recorder.Transact(write, reply, fault, reason));
  EXPECT_EQ(fault, LinkFault::Unsent);
  EXPECT_EQ(unit->Get(2142), 8);
}

TEST(CaptureText, ReadsBackAsTavikSimsRegistersWordForWord) {
  const TempWorkDir dir;
  std::map<int, CapturedUnit> units;
  // Both units hold register 2100 with different words, so a mix-up of units would show; 0xFFFF
  // and 0 are the two ends of a 16-bit word.
  units[3] = {"ac3", {{999, 1}, {2100, 0xFFFF}, {2101, 0}, {3187, 4321}}};
  units[12] = {"ac12", {{2100, 12}}};
  CaptureOrigin serial{"2026-12-15T09:00:00.250Z", "/dev/ttyUSB0", 19200, 'E', 1, ""};
  CaptureOrigin tcp{"2026-12-15T09:00:00.250Z", "", 0, 'N', 1, "10.0.0.5:502"};
  for (const CaptureOrigin& origin : {serial, tcp}) {
    SCOPED_TRACE(origin.tcp);
    WriteWholeFile("capture.json", CaptureText(origin, units));
    EXPECT_EQ(UnitsOfRegistersFile("capture.json"), (std::vector<int>{3, 12}));
    std::map<int, UnitRegisters> served;
    served[3];
    served[12];
    ApplyRegistersFileToUnits(served, "capture.json");
    for (const auto& [address, unit] : units) {
      for (const auto& [reg, word] : unit.words) {
        // Register 2101 holds 0, and a zero from Get alone would not prove that the register is
        // served.
        EXPECT_TRUE(served[address].Serves(reg));
        EXPECT_EQ(served[address].Get(reg), word) << "unit " << address << " register " << reg;
      }
    }
    const Json::Value file = ReadJsonFile("capture.json");
    EXPECT_EQ(file["capture"]["time"].asString(), origin.time);
    EXPECT_EQ(file["capture"]["names"]["12"].asString(), "ac12");
    // An empty tcp marks the serial origin, whose parity 'E' is written as the word "even".
    if (origin.tcp.empty()) {
      EXPECT_EQ(file["capture"]["line"]["parity"].asString(), "even");
      EXPECT_EQ(file["capture"]["line"]["baud"].asInt(), 19200);
    } else {
      EXPECT_EQ(file["capture"]["line"]["tcp"].asString(), "10.0.0.5:502");
    }
  }
}

TEST(CaptureText, AFileWithOtherMembersBesideTheUnitsIsRefused) {
  const TempWorkDir dir;
  // The units part is well formed, so the refusal comes from the note beside it; a capture member
  // in that place is accepted in the round trip above.
  dir.Write("other.json", R"({"units": {"1": {"2100": 1}}, "note": {}})");
  std::map<int, UnitRegisters> served;
  served[1];
  EXPECT_THROW(ApplyRegistersFileToUnits(served, "other.json"), std::invalid_argument);
}

// A file of the per-unit form that names no unit, or a unit by anything but
// its address, is refused by name: not taken for the form of one object for
// every unit (tavik-sim then served unit 1 with its own image), nor read as
// unit 0 or as the address an overflow makes.
TEST(CaptureText, UnitsNamedByAnythingButTheirAddressAreRefusedByName) {
  const TempWorkDir dir;
  // 4294967299 is 2^32 + 3, which cut to 32 bits would pass for unit 3.
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {R"({"units": {}})", "units"},
      {R"({"capture": {}, "units": {}})", "units"},
      {R"({"units": {"abc": {"2100": 1}}})", "abc"},
      {R"({"units": {"4294967299": {"2100": 1}}})", "4294967299"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.Write("hand.json", c.text);
    try {
      const std::vector<int> units = UnitsOfRegistersFile("hand.json");
      ADD_FAILURE() << "read as " << units.size() << " units";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}
