#pragma once

class StepTable;

// show: the snapshot for people, laid out for `columns` terminal columns
// (read when the step runs; 0, one column).
void AddShowStep(StepTable& table, const int& columns);
// watch: the full-screen view of the site (WatchLoop.cpp).
void AddWatchStep(StepTable& table);
