#include "sqlite/gathered_wal.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "sqlite/page_cache.hpp"

namespace kiv::sqlite {

namespace {

constexpr const char* kName = "kiv-gathered-wal";
// A frame header: page number, database size after a commit (zero in other frames), salts, checksums.
constexpr int kFrameHeader = 24;
// Gathered bytes beyond this are written out, so a large transaction does not grow the buffer without end.
constexpr std::size_t kGatherLimit = std::size_t{64} << 10;
// The most one call of the default VFS writes: it takes only the low 17 bits of a length.
constexpr std::size_t kWriteLimit = std::size_t{64} << 10;

sqlite3_vfs* g_base = nullptr;

// The gathering state of one open file; only log files gather. What is held is always whole frames
// (a header of kFrameHeader bytes, then its page, each written by SQLite as a call of its own), one after
// the other from `at`, perhaps with one more frame's header at the end.
struct Gather {
  bool log = false;
  std::vector<char> bytes;
  sqlite3_int64 at = 0;       // file offset of bytes[0]
  sqlite3_int64 next = -1;    // just after the log's last write; -1 before the first
  bool expect_page = false;   // the last write held was a frame's header
  bool commit_frame = false;  // and that frame ends a transaction
};

// SQLite gives file memory aligned to 8 bytes only.
struct File {
  sqlite3_file base;  // first: SQLite sees this
  Gather* gather;
};

sqlite3_file* inner(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
}
Gather& gather_of(sqlite3_file* f) {
  return *reinterpret_cast<File*>(f)->gather;
}

int flush(sqlite3_file* f) {
  Gather& g = gather_of(f);
  if (g.bytes.empty()) return SQLITE_OK;
  sqlite3_file* in = inner(f);
  int rc = SQLITE_OK;
  for (std::size_t done = 0; done < g.bytes.size() && rc == SQLITE_OK; done += kWriteLimit) {
    const std::size_t n = std::min(kWriteLimit, g.bytes.size() - done);
    rc = in->pMethods->xWrite(in, g.bytes.data() + done, static_cast<int>(n),
                              g.at + static_cast<sqlite3_int64>(done));
  }
  g.bytes.clear();
  g.expect_page = false;
  g.commit_frame = false;
  if (rc != SQLITE_OK) g.next = -1;
  return rc;
}

std::uint32_t big_endian_u32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

int x_close(sqlite3_file* f) {
  int rc = flush(f);
  sqlite3_file* in = inner(f);
  const int closed = in->pMethods != nullptr ? in->pMethods->xClose(in) : SQLITE_OK;
  delete reinterpret_cast<File*>(f)->gather;
  reinterpret_cast<File*>(f)->gather = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

// A call on the file after what is held has been written out, so it sees the file as SQLite wrote it.
template <auto Method>
struct AfterFlush;
template <class... Args, int (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct AfterFlush<Method> {
  static int call(sqlite3_file* f, Args... args) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return (inner(f)->pMethods->*Method)(inner(f), args...);
  }
};

// Writes out what is held, then this write, straight to the file.
int write_through(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  sqlite3_file* in = inner(f);
  const int rc = in->pMethods->xWrite(in, data, amount, offset);
  gather_of(f).next = rc == SQLITE_OK ? offset + amount : -1;
  return rc;
}

// A log write that continues the run of appended frames in SQLite's own pattern (a header, then its
// page) is held; the commit frame's page ends the run and writes it out, reporting any failure as that
// write's. Anything else (the log's header, a page rewritten in place, a checksum rewrite, a frame
// written in one call) writes the run out first and then goes straight to the file, so the calls reach
// the file in SQLite's order.
int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  Gather& g = gather_of(f);
  sqlite3_file* in = inner(f);
  if (!g.log) return in->pMethods->xWrite(in, data, amount, offset);
  const auto* bytes = static_cast<const char*>(data);
  const bool contiguous = offset == g.next;
  const bool header = contiguous && !g.expect_page && amount == kFrameHeader;
  const bool page = contiguous && g.expect_page;
  if (!header && !page) return write_through(f, data, amount, offset);
  try {
    g.bytes.insert(g.bytes.end(), bytes, bytes + amount);
  } catch (const std::bad_alloc&) {
    return write_through(f, data, amount, offset);  // what was held goes out first
  }
  if (g.bytes.size() == static_cast<std::size_t>(amount)) g.at = offset;
  g.next = offset + amount;
  g.expect_page = header;
  if (header) {
    g.commit_frame = big_endian_u32(bytes + 4) != 0;
    return SQLITE_OK;
  }
  if (g.commit_frame || g.bytes.size() >= kGatherLimit) return flush(f);
  return SQLITE_OK;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  Gather& g = gather_of(f);
  if (g.next > size) g.next = -1;
  return inner(f)->pMethods->xTruncate(inner(f), size);
}

int x_sector_size(sqlite3_file* f) {
  return inner(f)->pMethods->xSectorSize(inner(f));
}

int x_device_characteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}

// The shared-memory calls come on the main database file, never on a log file: they pass through.
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion < 2 || m->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return m->xShmMap(inner(f), page, size, extend, out);
}

int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion < 2 || m->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return m->xShmLock(inner(f), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* f) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier != nullptr) m->xShmBarrier(inner(f));
}

int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion < 2 || m->xShmUnmap == nullptr) return SQLITE_OK;
  return m->xShmUnmap(inner(f), delete_flag);
}

int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion < 3 || m->xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return m->xFetch(inner(f), offset, amount, out);
}

int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  const sqlite3_io_methods* m = inner(f)->pMethods;
  if (m->iVersion < 3 || m->xUnfetch == nullptr) return SQLITE_OK;
  return m->xUnfetch(inner(f), offset, p);
}

// Version 2 for files whose own methods lack memory mapping, 3 otherwise; SQLite reads the version.
sqlite3_io_methods methods_of_version(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = x_close;
  m.xRead = AfterFlush<&sqlite3_io_methods::xRead>::call;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = AfterFlush<&sqlite3_io_methods::xSync>::call;
  m.xFileSize = AfterFlush<&sqlite3_io_methods::xFileSize>::call;
  m.xLock = AfterFlush<&sqlite3_io_methods::xLock>::call;
  m.xUnlock = AfterFlush<&sqlite3_io_methods::xUnlock>::call;
  m.xCheckReservedLock = AfterFlush<&sqlite3_io_methods::xCheckReservedLock>::call;
  m.xFileControl = AfterFlush<&sqlite3_io_methods::xFileControl>::call;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device_characteristics;
  if (version >= 2) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = x_fetch;
    m.xUnfetch = x_unfetch;
  }
  return m;
}

const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->gather = nullptr;
  sqlite3_file* in = inner(f);
  in->pMethods = nullptr;
  auto* gather = new (std::nothrow) Gather;
  if (gather == nullptr) return SQLITE_NOMEM;
  const int rc = g_base->xOpen(g_base, name, in, flags, out_flags);
  if (rc != SQLITE_OK || in->pMethods == nullptr) {
    if (in->pMethods != nullptr) in->pMethods->xClose(in);
    delete gather;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  gather->log = (flags & SQLITE_OPEN_WAL) != 0;
  file->gather = gather;
  file->base.pMethods = &kMethods[std::clamp(in->pMethods->iVersion, 1, 3) - 1];
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_base->xDelete(g_base, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
  return g_base->xDlOpen(g_base, name);
}
void x_dl_error(sqlite3_vfs*, int size, char* out) {
  g_base->xDlError(g_base, size, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_base->xDlSym(g_base, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) {
  g_base->xDlClose(g_base, handle);
}
int x_randomness(sqlite3_vfs*, int size, char* out) {
  return g_base->xRandomness(g_base, size, out);
}
int x_sleep(sqlite3_vfs*, int micros) {
  return g_base->xSleep(g_base, micros);
}
int x_current_time(sqlite3_vfs*, double* out) {
  return g_base->xCurrentTime(g_base, out);
}
int x_get_last_error(sqlite3_vfs*, int size, char* out) {
  return g_base->xGetLastError != nullptr ? g_base->xGetLastError(g_base, size, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64 != nullptr)
    return g_base->xCurrentTimeInt64(g_base, out);
  double days = 0;
  const int rc = g_base->xCurrentTime(g_base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs g_vfs{};

}  // namespace

const char* gathered_wal_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    use_page_cache();  // before the library is initialised
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return;
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kName;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) g_base = nullptr;
  });
  // Without a default VFS to wrap, connections open on the default (which then also fails to open).
  return g_base != nullptr ? kName : nullptr;
}

}  // namespace kiv::sqlite
