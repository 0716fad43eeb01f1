#include "core/StopSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the handler, read by every line's thread: a lock-free atomic is
// safe in a signal handler and between threads alike.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int hostOutput = STDOUT_FILENO;  // where hubhost's own output goes

StopFlag& Flag() {
  static StopFlag flag;
  return flag;
}

// A pipe or a socket whose reader stopped reading would hold hubhost in a
// write after the stop: from the stop on, standard output and error do not
// block there, and what cannot be written is dropped. A terminal or a file
// is left as it is. Async-signal-safe: fstat and fcntl.
void StopBlockingOutput() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, hostOutput}) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

void RequestStop(int number) {
  if (stopSignal != 0) {
    // Asked twice: the default action of the first signal, now, so that
    // the exit status names the signal that stopped hubhost.
    const int first = stopSignal;
    std::signal(first, SIG_DFL);
    std::raise(first);
    return;
  }
  stopSignal = number;
  Flag().Set();
  StopBlockingOutput();
}

}  // namespace

void StopOnSignals(int output) {
  hostOutput = output;
  Flag();  // made before a signal can need it
  struct sigaction action {};
  action.sa_handler = RequestStop;  // no SA_RESTART: a blocked call returns
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal gone: a run from it stops as on SIGTERM, tidying up (a
  // history step leaves no partial file), rather than dying where it is.
  sigaction(SIGHUP, &action, nullptr);
}

bool StopRequested() { return stopSignal != 0; }

int StopSignalNumber() { return stopSignal; }

const StopFlag& StopSignalFlag() { return Flag(); }
