/*
 * Runs a unit step on its units, one after another.
 */
#include "core/Step.h"

#include "core/Site.h"

bool UnitStep::Run(Site& site) {
  bool ok = true;
  // RunFor stands before ok, so a failure does not skip later units.
  for (std::size_t unit : site.UnitsOf(Unit())) ok = RunFor(site, unit) && ok;
  return ok;
}
