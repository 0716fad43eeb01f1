// show: the snapshot of each unit for people.
#include <memory>

#include <json/value.h>

#include "views/SnapshotView.h"
#include "views/ViewSteps.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"
#include "core/StepTable.h"

namespace {

class ShowStep : public UnitStep {
 public:
  // The width is kept as a reference and read in RunFor, so a value stored after the step is made
  // still counts. The int must outlive the step.
  ShowStep(const StepWords& words, const int& columns)
      : UnitStep(words.written, words.unit), columns_(columns) {}

 protected:
  bool RunFor(Site& site, std::size_t unit) override {
    const Json::Value snapshot = site.Snapshot(unit);
    // ShowText lists member names, which JsonCpp allows only on an object or null, so other values
    // get this fixed line. The step still succeeds then.
    site.Output().Document(unit, snapshot.isObject() ? ShowText(snapshot, columns_)
                                                     : "no snapshot yet (no pass completed)\n");
    return true;
  }

 private:
  const int& columns_;
};

}  // namespace

void AddShowStep(StepTable& table, const int& columns) {
  table.Add("show", "  show                   the snapshot for people\n",
            [&columns](const StepWords& words, const Options&) {
              words.NeedNoValue();
              return std::make_unique<ShowStep>(words, columns);
            });
}
