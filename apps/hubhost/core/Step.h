#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

class LiveScreen;
class Site;

// One step of a run, parsed from the command line by the step table.
class Step {
 public:
  Step(std::string text, std::string unit) : text_(std::move(text)), unit_(std::move(unit)) {}
  virtual ~Step() = default;

  // Runs the step on the site; false when it failed (the run then ends with
  // status 1). Throws std::runtime_error for a failure that ends the run.
  virtual bool Run(Site& site) = 0;
  // Whether the step takes the terminal over for a screen of its own.
  virtual bool TakesScreen() const { return false; }
  // Whether the step makes records for the host to store: it polls, writes
  // or loads a record.
  virtual bool MakesRecords() const { return false; }
  // Whether the step only listens to the line, sending nothing: a run of
  // such steps alone never opens the line to write.
  virtual bool Listens() const { return false; }
  // A step that listens is handed the live screen of a watch step given
  // right after it, which it then keeps up while it runs; false when it
  // cannot show one.
  virtual bool TakeLiveScreen(std::shared_ptr<LiveScreen> /*screen*/) { return false; }

  const std::string& Text() const { return text_; }  // as written, for messages
  const std::string& Unit() const { return unit_; }  // the one unit it is for; empty: every unit

 private:
  std::string text_;
  std::string unit_;
};

// A step done for each unit it is for in turn, in the site's order.
class UnitStep : public Step {
 public:
  using Step::Step;
  bool Run(Site& site) final;

 protected:
  // The step for the unit at `unit` (an index); false when it failed.
  virtual bool RunFor(Site& site, std::size_t unit) = 0;
};
