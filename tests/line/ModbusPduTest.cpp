/*
 * Checks the two directions of the Modbus PDU code: requests turned into bytes, and reply bytes
 * judged against the request they answer. Small builders fill a request for functions 3, 6 and 16,
 * and both tests start from them. Encoding is compared byte for byte, while the reply table pairs
 * each request with a reply, the expected error and the register words handed back.
 */
#include <vector>

#include <gtest/gtest.h>

#include "line/ModbusPdu.h"

namespace {

ModbusRequest Read(std::uint16_t address, std::uint16_t count) {
  ModbusRequest r;
  r.function = 3;
  r.address = address;
  r.count = count;
  return r;
}

ModbusRequest WriteOne(std::uint16_t address, std::uint16_t value) {
  ModbusRequest r;
  r.function = 6;
  r.address = address;
  r.count = 1;
  r.values[0] = value;
  return r;
}

ModbusRequest WriteMany(std::uint16_t address, std::vector<std::uint16_t> values) {
  ModbusRequest r;
  r.function = 16;
  r.address = address;
  // The count follows the list, and the copy below has no bounds check, so the list must fit the
  // request's values array.
  r.count = static_cast<std::uint16_t>(values.size());
  std::copy(values.begin(), values.end(), r.values.begin());
  return r;
}

}  // namespace

TEST(ModbusPdu, RequestsEncodeAsTheProtocolSays) {
  std::uint8_t pdu[253];
  ASSERT_EQ(EncodeRequestPdu(Read(2100, 20), pdu), 5u);
  // Numbers go high byte first: 2100 is 0x0834, so it is sent as 0x08, 0x34.
  EXPECT_EQ(std::vector<std::uint8_t>(pdu, pdu + 5), (std::vector<std::uint8_t>{3, 0x08, 0x34, 0, 20}));
  ASSERT_EQ(EncodeRequestPdu(WriteOne(3001, 0xFFE2), pdu), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(pdu, pdu + 5), (std::vector<std::uint8_t>{6, 0x0B, 0xB9, 0xFF, 0xE2}));
  ASSERT_EQ(EncodeRequestPdu(WriteMany(3064, {160, 300}), pdu), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(pdu, pdu + 10),
            (std::vector<std::uint8_t>{16, 0x0B, 0xF8, 0, 2, 4, 0, 160, 0x01, 0x2C}));
}

TEST(ModbusPdu, RepliesAreCheckedAgainstTheirRequest) {
  struct Case {
    const char* name;
    ModbusRequest request;
    std::vector<std::uint8_t> reply;
    ReplyError error;
    std::vector<std::uint16_t> words;
  };
  // A byte count that disagrees with the bytes present is Malformed, whereas a consistent reply
  // with too few registers is CountMismatch: {3, 2, 0, 1} holds one whole register where two were
  // asked for. A different value in a write reply is no error, and the caller gets it as a word.
  const Case cases[] = {
      {"read", Read(2152, 2), {3, 4, 0, 245, 0x01, 0xC2}, ReplyError::None, {245, 450}},
      {"write one echoes the value", WriteOne(3001, 255), {6, 0x0B, 0xB9, 0, 255}, ReplyError::None, {255}},
      {"write one, other value", WriteOne(3001, 255), {6, 0x0B, 0xB9, 0, 254}, ReplyError::None, {254}},
      {"write many gives 16 and the quantity", WriteMany(3064, {1, 2, 3}), {16, 0x0B, 0xF8, 0, 3},
       ReplyError::None, {16, 3}},
      {"empty", Read(2100, 1), {}, ReplyError::Empty, {}},
      {"exception", Read(2100, 1), {0x83, 2}, ReplyError::Exception, {}},
      {"exception too long", Read(2100, 1), {0x83, 2, 0}, ReplyError::Malformed, {}},
      {"other function", Read(2100, 1), {4, 2, 0, 1}, ReplyError::FunctionMismatch, {}},
      {"byte count beyond the data", Read(2100, 2), {3, 4, 0, 1}, ReplyError::Malformed, {}},
      {"odd byte count", Read(2100, 1), {3, 1, 0}, ReplyError::Malformed, {}},
      {"fewer registers", Read(2100, 2), {3, 2, 0, 1}, ReplyError::CountMismatch, {}},
      {"write for another address", WriteOne(3001, 1), {6, 0x0B, 0xBA, 0, 1}, ReplyError::AddressMismatch, {}},
      {"short write reply", WriteOne(3001, 1), {6, 0x0B, 0xB9, 0}, ReplyError::Malformed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t words[125] = {};
    // Starting at 99 shows whether a failed check resets the count to 0, since the comparison
    // below reads that many words; 99 still lies within the 125.
    unsigned count = 99;
    int exception = 0;
    EXPECT_EQ(CheckReplyPdu(c.request, c.reply.data(), c.reply.size(), words, count, exception),
              c.error);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + count), c.words);
  }
  EXPECT_EQ(ReplyErrorText(ReplyError::Exception, 2), "exception response 2 (illegal data address)");
}
