#include "commission/ScanSite.h"

#include <json/value.h>
#include <json/writer.h>

#include "LineFraming.h"

std::string ScanSiteText(const LineSettings& line, const std::string& tcp,
                         const std::vector<FoundUnit>& units) {
  Json::Value site(Json::objectValue);
  Json::Value& where = site["line"];
  if (tcp.empty()) {
    where["serial"] = line.serialDevice;
    where["baud"] = line.baud;
    where["parity"] = line_framing::WordOfParity(line.parity);
    where["stopBits"] = line.stopBits;
  } else {
    where["tcp"] = tcp;
  }
  Json::Value& list = site["units"];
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
  return Json::writeString(builder, site) + "\n";
}
