#pragma once

struct Options;
class StepTable;

// The commissioning steps, each added where its file says. `line` is the
// run's options (parsed but for the steps): the line the steps open a
// connection of their own to.
void AddReadStep(StepTable& table, const Options& line);     // read=START:COUNT
void AddCaptureStep(StepTable& table, const Options& line);  // capture=FILE
