#include "commission/CommissionCapability.h"

#include "commission/CommissionSteps.h"

void CommissionCapability::AddSteps(StepTable& table) {
  AddReadStep(table, line_);
  AddCaptureStep(table, line_);
}

void CommissionCapability::Configure(const boost::program_options::variables_map&,
                                     const SiteMembers&, const Options& options) {
  line_ = options;
}
