#pragma once

class StepTable;

// The steps of the run itself, each added to the table where its file says.
void AddPassStep(StepTable& table);         // pass[=N]
void AddSleepStep(StepTable& table);        // sleep=SECONDS
void AddControlSteps(StepTable& table);     // control=, control-hex=
void AddSnapshotStep(StepTable& table);     // snapshot
void AddDeviceCallSteps(StepTable& table);  // cache=, query=, settings=
