/*
 * Checks the scan from its typed lists to its saved result. The parsers turn text into addresses,
 * rates and framings or throw std::invalid_argument; the units found are written as a site file
 * and read back through ReadSiteFile; the progress line is fitted to the terminal's width.
 */
#include <gtest/gtest.h>

#include "commission/ScanPlan.h"
#include "commission/ScanProgress.h"
#include "commission/ScanSite.h"
#include "commission/WholeFile.h"
#include "core/SiteFile.h"
#include "support/TempWorkDir.h"

TEST(ScanPlan, ListsReadInTheirOrderEachItemOnce) {
  EXPECT_EQ(ParseScanAddresses("5", "scan"), (std::vector<int>{5}));
  // Ranges are expanded where they stand and nothing is sorted, so 1 follows 12.
  EXPECT_EQ(ParseScanAddresses("10-12,1,247", "scan"), (std::vector<int>{10, 11, 12, 1, 247}));
  EXPECT_EQ(ParseScanAddresses("1-247", "scan").size(), 247u);
  EXPECT_EQ(ParseScanBauds("19200,9600", "b"), (std::vector<int>{19200, 9600}));
  const std::vector<line_framing::Framing> framings = ParseScanFramings("8E1,8n2", "f");
  ASSERT_EQ(framings.size(), 2u);
  EXPECT_EQ(framings[1], (line_framing::Framing{'N', 2}));
}

TEST(ScanPlan, ListsOutOfTheRulesAreRefused) {
  // Among these are a range running backwards, empty items, and a repeat hidden in a range: 3 lies
  // within 1-4.
  for (const char* text : {"", "0", "248", "1-248", "5-3", "1,,2", "1,", "a", "1-2-3", "3,1-4"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseScanAddresses(text, "scan"), std::invalid_argument);
  }
  for (const char* text : {"", "9601", "9600,9600", "-9600", "fast"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseScanBauds(text, "--scan-bauds"), std::invalid_argument);
  }
  // Letter case does not make a framing different, so 8N1,8n1 is a repeat.
  for (const char* text : {"", "8X1", "8N1,8n1", "7E1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseScanFramings(text, "--scan-framings"), std::invalid_argument);
  }
}

TEST(ScanSite, ReadsBackAsASiteOfTheUnitsFoundOnTheirLine) {
  const TempWorkDir dir;
  LineSettings line;
  line.serialDevice = "/dev/ttyUSB0";
  line.baud = 19200;
  line.parity = 'E';
  line.stopBits = 1;
  // The line as the run was given it: another rate, and polling settings
  // of its own, which the file keeps.
  SiteConfig given;
  given.serial = "/dev/ttyUSB0";
  given.baud = 9600;
  given.rs485 = true;
  given.timeout = 0.3;
  given.retries = 3;
  given.pause = 0.02;
  WriteWholeFile("found.json", ScanSiteText(line, given, {{3, 12.5, false}, {17, 9.0, true}}));
  const SiteConfig site = ReadSiteFile("found.json", {});
  EXPECT_EQ(site.serial, "/dev/ttyUSB0");
  // The rate the units answered at, from line, wins over the 9600 in given.
  EXPECT_EQ(site.baud, 19200);
  EXPECT_EQ(site.parity, 'E');
  EXPECT_EQ(site.stopBits, 1);
  EXPECT_TRUE(site.rs485);
  EXPECT_EQ(site.timeout, 0.3);
  EXPECT_EQ(site.retries, 3u);
  EXPECT_EQ(site.pause, 0.02);
  ASSERT_EQ(site.units.size(), 2u);
  EXPECT_EQ(site.units[0].name, "unit3");
  EXPECT_EQ(site.units[1].address, 17);

  // No pause given: none written, so that the file's line takes the one
  // its rate needs.
  SiteConfig gateway;
  gateway.tcp = "10.0.0.5:502";
  // Zero retries is a setting of its own and must come back as 0, not as if none were given.
  gateway.retries = 0;
  WriteWholeFile("gateway.json", ScanSiteText(LineSettings{}, gateway, {{1, 4.0, false}}));
  const SiteConfig behind = ReadSiteFile("gateway.json", {});
  EXPECT_EQ(behind.tcp, "10.0.0.5:502");
  EXPECT_EQ(behind.retries, 0u);
  EXPECT_EQ(behind.timeout, 1.0);
  EXPECT_FALSE(behind.pause.has_value());
}

TEST(ScanProgress, TheLineNeverFillsTheTerminal) {
  const std::string wide = ScanProgressLine("9600 8N1", 37, 247, 1, 80);
  // 37 of 247 over twenty cells is 2.99, rounded down to two marks.
  EXPECT_EQ(wide, "scan 9600 8N1 [##                  ] 37/247, 1 found");
  for (int columns : {1, 10, 30, 44, 45, 80}) {
    SCOPED_TRACE(columns);
    // Strictly less keeps the last column free; at one column the line must therefore be empty.
    EXPECT_LT(static_cast<int>(ScanProgressLine("9600 8N1", 37, 247, 1, columns).size()), std::max(columns, 1));
  }
}
