#include "commission/StepLine.h"

#include "core/Options.h"
#include "core/Site.h"
#include "core/Transports.h"

std::shared_ptr<LineTransport> OpenStepLine(Site& site, const LineSettings& settings) {
  site.CloseIdleLine();
  std::shared_ptr<LineTransport> line = LineTransport::Make(settings);
  line->CheckSetup();
  return line;
}

LineSettings SessionLineSettings(const Options& options, Site& site) {
  return SiteLineSettings(options, site.Modbus(0).BaudRate());
}
