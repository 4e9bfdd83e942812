// File access for the configuration store and the trace log: reading a file,
// appending to one, replacing a whole file in one step, and copying one.
//
// Errors are error numbers with the meaning of <cerrno> (ENOENT, EACCES,
// ENOSPC, ...) on every platform; 0 means success. Paths are narrow strings.
//
// Every file operation first asks the fault hook below whether it should fail,
// so that tests can make any single operation fail with an error of their
// choice. The hook is internal: nothing of it is exported.
#ifndef XQTRACK_PLATFORM_XQFILE_H
#define XQTRACK_PLATFORM_XQFILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace xq {

// ---------------------------------------------------------------------------
// Fault injection (tests only).

// The kinds of file operation the hook counts.
enum FileOp : unsigned {
  kFileOpen = 1u << 0,      // opening a file, or creating the temporary file of a replacement
  kFileRead = 1u << 1,
  kFileWrite = 1u << 2,
  kFileFlush = 1u << 3,     // forcing a file's data to the disk
  kFileSync = 1u << 4,      // forcing a folder's entries (a rename) to the disk
  kFileRename = 1u << 5,
  kFileClose = 1u << 6,
  kFileSize = 1u << 7,
  kFileTruncate = 1u << 8,
  kFileLock = 1u << 9,
  kFileAllOps = (1u << 10) - 1,
};

// Arm(n, error, ops): the n-th operation (counted from 1) whose kind is in ops
// fails with error, once. n = 0 never fails but still counts, so a test can
// run a task once to learn how many operations it makes. Disarm stops both.
class FileFault {
 public:
  static void Arm(uint64_t nth, int error, unsigned ops = kFileAllOps) {
    State& s = Get();
    s.ops.store(0);
    s.count.store(0);
    s.fired.store(false);
    s.nth.store(nth);
    s.error.store(error);
    s.ops.store(ops);
  }
  static void Disarm() { Get().ops.store(0); }
  static uint64_t Count() { return Get().count.load(); }   // matching operations since Arm
  static bool Fired() { return Get().fired.load(); }
  static FileOp LastFired() { return static_cast<FileOp>(Get().firedOp.load()); }

  // Called by the platform code before each operation: the error to fail
  // with, or 0 to go ahead.
  static int Check(FileOp op) {
    State& s = Get();
    if ((s.ops.load(std::memory_order_relaxed) & op) == 0) return 0;
    const uint64_t n = s.count.fetch_add(1) + 1;
    if (n != s.nth.load()) return 0;
    s.fired.store(true);
    s.firedOp.store(op);
    return s.error.load();
  }

 private:
  struct State {
    std::atomic<unsigned> ops{0};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> nth{0};
    std::atomic<int> error{0};
    std::atomic<bool> fired{false};
    std::atomic<unsigned> firedOp{0};
  };
  static State& Get() {
    static State state;
    return state;
  }
};

// ---------------------------------------------------------------------------
// An open file; closed by Close or the destructor. Move-only.
class File {
 public:
  enum class Mode {
    kRead,    // read from the start
    kAppend,  // write at the end; created when missing, never cut
  };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // On failure the result is not open and Error() tells why. Opening never
  // waits (a FIFO without a peer does not block the caller).
  static File Open(const std::string& path, Mode mode);

  bool IsOpen() const { return m_handle != kNone; }
  int Error() const { return m_error; }  // error of the last failed operation
  const std::string& Path() const { return m_path; }

  // Reads up to size bytes; fewer only at the end of the file. -1 on error.
  int64_t Read(void* buffer, size_t size);
  // Writes all size bytes (at the end, for kAppend). false on error.
  bool Write(const void* data, size_t size);
  // The file's length in bytes; -1 on error.
  int64_t Size();
  bool Truncate(int64_t length);
  // Takes an exclusive lock without waiting: false when another open file
  // holds it, or on error. Advisory on POSIX; released by Close.
  bool TryLockExclusive();
  // Copies the file's whole content to dest, replacing dest in one step as
  // ReplaceFile does. 0 or an error number.
  int CopyTo(const std::string& dest);
  // Closes the file; false when the close reports an error (the file is
  // closed all the same).
  bool Close();

 private:
  static constexpr intptr_t kNone = -1;
  bool Fail(int error);          // records error; false
  int64_t FailSize(int error);   // records error; -1

  intptr_t m_handle = kNone;  // the platform's file handle
  int m_error = 0;
  std::string m_path;
};

// Replaces the whole file at path with size bytes of data in one step: the
// data go to a new file beside it, which is flushed to disk and renamed over
// the old one, so that after a failure the old file is as it was. A target
// that exists and is not a regular file is refused (EISDIR for a folder,
// EINVAL otherwise); a symbolic link is followed and the file it points to is
// replaced. A file that is replaced keeps its permission bits. 0 or an error
// number.
int ReplaceFile(const std::string& path, const void* data, size_t size);

}  // namespace xq

#endif  // XQTRACK_PLATFORM_XQFILE_H
