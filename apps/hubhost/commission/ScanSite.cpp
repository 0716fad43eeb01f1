/*
 * Builds the JSON text of a site file from a scan's result: the serial settings come from where
 * units answered, while the gateway, timeout, retries and pause come from the line as given. It
 * only returns the text; writing it is the caller's part.
 */
#include "commission/ScanSite.h"

#include <json/value.h>
#include <json/writer.h>

#include "LineFraming.h"

std::string ScanSiteText(const LineSettings& found, const SiteConfig& given,
                         const std::vector<FoundUnit>& units) {
  Json::Value site(Json::objectValue);
  Json::Value& where = site["line"];
  if (given.tcp.empty()) {
    where["serial"] = found.serialDevice;
    where["baud"] = found.baud;
    where["parity"] = line_framing::WordOfParity(found.parity);
    where["stopBits"] = found.stopBits;
    if (given.rs485) where["rs485"] = true;
  } else {
    where["tcp"] = given.tcp;
  }
  // The polling line's, not the scan's own shorter wait for an address.
  where["timeout"] = given.timeout;
  where["retries"] = given.retries;
  if (given.pause) where["pause"] = *given.pause;
  Json::Value& list = site["units"];
  // Set to an array before the loop, so that no units gives an empty list and not null.
  list = Json::Value(Json::arrayValue);
  for (const FoundUnit& unit : units) {
    Json::Value item(Json::objectValue);
    item["name"] = "unit" + std::to_string(unit.address);
    item["unit"] = unit.address;
    list.append(item);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  // Seconds as they were typed: 0.3, not the 17 digits of its double.
  builder["precision"] = 15;
  return Json::writeString(builder, site) + "\n";
}
