/*
 * Registers the show and watch steps, refuses watch when the terminals do not suit it, and stores
 * the output width at the start. The show step refers to showColumns_, so this object must outlive
 * the step table's use.
 */
#include "views/ViewsCapability.h"

#include <unistd.h>

#include <stdexcept>

#include "core/Options.h"
#include "views/SnapshotView.h"
#include "views/ViewSteps.h"
#include "views/WatchScreen.h"

void ViewsCapability::AddSteps(StepTable& table) {
  AddShowStep(table, showColumns_);
  AddWatchStep(table);
}

void ViewsCapability::Prepare(const Options& options) {
  if (!options.Watches()) return;
  if (!HasWatchTerminal()) {
    throw std::invalid_argument("watch needs a terminal (standard input and output)");
  }
  if (options.debug && isatty(STDERR_FILENO)) {
    throw std::invalid_argument(
        "--debug would write its frames over the watch screen: send standard error to a file "
        "(2>FILE)");
  }
}

void ViewsCapability::Start(RunStart& run) { showColumns_ = OutputWidth(run.outputDescriptor); }
