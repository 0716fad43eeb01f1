#include "support/HeldSyncs.h"

#include <sqlite3.h>

#include <cstddef>
#include <stdexcept>

namespace {

HeldSyncs* installed = nullptr;
sqlite3_vfs* real = nullptr;
sqlite3_vfs held;

// A file of the held file system: the real file system's file right after
// this header, so that each method hands it on.
struct HeldFile {
  sqlite3_file base;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<HeldFile*>(file) + 1); }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return Real(f)->pMethods->xRead(Real(f), out, n, at); }
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xWrite(Real(f), in, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  installed->Sync();
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

// Version 1: no shared memory nor memory mapping, which a rollback journal
// does without.
const sqlite3_io_methods kMethods = {1,       Close,  Read,   Write,   Truncate,          Sync,    FileSize,
                                     Lock,    Unlock, CheckReservedLock, FileControl, SectorSize,
                                     DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  const int opened = real->xOpen(real, name, Real(file), flags, outFlags);
  if (Real(file)->pMethods != nullptr) file->pMethods = &kMethods;
  return opened;
}

}  // namespace

HeldSyncs::HeldSyncs() {
  real = sqlite3_vfs_find(nullptr);
  held = *real;
  held.zName = "held-syncs";
  held.szOsFile = static_cast<int>(sizeof(HeldFile)) + real->szOsFile;
  held.xOpen = Open;
  installed = this;
  if (sqlite3_vfs_register(&held, 1) != SQLITE_OK) throw std::runtime_error("cannot install the held syncs");
}

HeldSyncs::~HeldSyncs() {
  Release();
  sqlite3_vfs_register(real, 1);
  sqlite3_vfs_unregister(&held);
  installed = nullptr;
}

void HeldSyncs::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void HeldSyncs::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool HeldSyncs::AwaitHeldSync(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return waiting_ > 0; });
}

void HeldSyncs::Sync() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !held_; });
  --waiting_;
}
