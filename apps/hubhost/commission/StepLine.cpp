/*
 * Gives a commissioning step its own connection: SessionLineSettings yields the settings, which a
 * caller may alter, and OpenStepLine closes the session's idle line before it makes and checks the
 * new one, which stays open while the returned pointer is held.
 */
#include "commission/StepLine.h"

#include "core/Options.h"
#include "core/Site.h"
#include "core/Transports.h"

#include <stdexcept>

void RefuseSeveralLines(const SiteConfig& site, const std::string& step) {
  if (!site.SeveralLines()) return;
  throw std::invalid_argument("step \"" + step + "\" is for a site of one line (this one has " +
                              std::to_string(site.lines.size()) +
                              "): give --serial, --tcp or a site file with one \"line\"");
}

std::shared_ptr<LineTransport> OpenStepLine(Site& site, const LineSettings& settings) {
  site.CloseIdleLine();
  std::shared_ptr<LineTransport> line = LineTransport::Make(settings);
  line->CheckSetup();
  return line;
}

LineSettings SessionLineSettings(const Options& options, Site& site) {
  return SiteLineSettings(options, 0, site.Modbus(0).BaudRate());
}
