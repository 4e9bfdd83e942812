// File access on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/XQFile.h"

namespace xq {
namespace {

// Handles are stored as intptr_t; on POSIX they hold a plain descriptor, so narrowing loses
// nothing.
int ToFd(intptr_t handle) { return static_cast<int>(handle); }

// Opens without waiting: O_NONBLOCK keeps a FIFO without a peer from blocking
// the caller; it is cleared again so that reads and writes behave as usual.
int OpenNoWait(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Writes everything or returns an error number. A short write advances p and loops for the rest,
// so on an error part of the data may already be in the file.
int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// "a.cfg" gives ".", "/a.cfg" gives "/", and "/etc/a.cfg" gives "/etc".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from path to the name that a replacement must
// rename onto. exists/st describe that name when it exists.
int ResolveTarget(const std::string& path, std::string* target, bool* exists, struct stat* st) {
  std::string p = path;
  // The bound ends a cycle of links, which would otherwise be followed forever; it comes out as
  // ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    if (::lstat(p.c_str(), st) != 0) {
      // A missing name is a success with exists false: the replacement then creates it, also when
      // a dangling link led here.
      if (errno != ENOENT) return errno;
      *exists = false;
      *target = p;
      return 0;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      *target = p;
      return 0;
    }
    // st_size is the length of the link text; 255 is the fallback when the file system reports 0.
    // readlink adds no terminator, so the string below is built from the returned count.
    std::vector<char> link(static_cast<size_t>(st->st_size > 0 ? st->st_size : 255) + 2);
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size() - 1);
    if (n < 0) return errno;
    std::string next(link.data(), static_cast<size_t>(n));
    if (next.empty()) return ENOENT;
    // A relative link counts from the folder holding the link, not the working directory: "/a/b"
    // pointing to "c" leads to "/a/c".
    if (next[0] != '/') next = DirectoryOf(p) + "/" + next;
    p = std::move(next);
  }
  return ELOOP;
}

// A new file written beside its target and renamed over it on Commit; when
// not committed, the destructor removes it and the target stays as it was.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // After a full Commit both members are already reset and nothing happens here; on an early
  // return this closes and removes the temporary file.
  ~Replacement() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
  }

  // Finds the real target and creates the temporary file. It must succeed before Write or Commit
  // is called, since both use m_fd.
  int Begin(const std::string& path) {
    if (path.empty()) return ENOENT;
    bool exists = false;
    struct stat st {};
    if (const int err = ResolveTarget(path, &m_target, &exists, &st)) return err;
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Reached with a trailing slash only when the name does not exist; there is no file name to
    // create. m_target is never empty here, so back() is valid.
    if (m_target.back() == '/') return EISDIR;
    m_dir = DirectoryOf(m_target);
    const size_t slash = m_target.find_last_of('/');
    const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For "/etc/x.cfg" in process 12 the first name is "/etc/.x.cfg.tmp12-0".
    const std::string prefix = folder + "." + base + ".tmp" + std::to_string(::getpid()) + "-";
    // A replaced file keeps its permission bits; the new file is never
    // readable by more users than the old one while it is written.
    const mode_t mode = exists ? (st.st_mode & 0777) : 0666;
    if (const int err = FileFault::Check(kFileOpen)) return err;
    static std::atomic<unsigned> serial{0};
    // O_EXCL refuses a name that exists, such as one left by an earlier process with the same id,
    // and the next serial is tried. The shared counter gives threads different names.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix + std::to_string(serial.fetch_add(1));
      const int fd = OpenNoWait(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        m_fd = fd;
        // Set only once the file has been created here, so the destructor cannot unlink a file
        // that belongs to someone else.
        m_temp = std::move(name);
        if (exists) {
          (void)::fchmod(m_fd, st.st_mode & 07777);
          (void)::fchown(m_fd, st.st_uid, st.st_gid);  // succeeds only where permitted
        }
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int Write(const void* data, size_t size) {
    if (const int err = FileFault::Check(kFileWrite)) return err;
    return WriteAll(m_fd, data, size);
  }

  // The order matters: the data reach the disk before the rename, so a crash cannot leave the
  // target's name on a file with missing content.
  int Commit() {
    if (const int err = FileFault::Check(kFileFlush)) return err;
    if (::fsync(m_fd) != 0) return errno;
    const int fd = m_fd;
    // Cleared before the close so that the destructor does not close the number again; it may by
    // then belong to another file.
    m_fd = -1;
    const int injected = FileFault::Check(kFileClose);
    // The descriptor is really closed even when a fault is injected, so a test leaks none.
    if (::close(fd) != 0 && injected == 0) return errno;
    if (injected) return injected;
    if (const int err = FileFault::Check(kFileRename)) return err;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return errno;
    // The temporary name no longer exists, so the destructor has nothing to unlink.
    m_temp.clear();
    // Make the rename itself durable. Folders whose file system cannot be
    // synchronised report EINVAL; that is not an error of the replacement.
    if (const int err = FileFault::Check(kFileSync)) return err;
    const int dfd = OpenNoWait(m_dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0) return errno;
    int err = 0;
    if (::fsync(dfd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
    ::close(dfd);
    return err;
  }

 private:
  int m_fd = -1;
  std::string m_temp;    // the new file while it is not renamed
  std::string m_target;  // the name it replaces
  std::string m_dir;
};

}  // namespace

File File::Open(const std::string& path, Mode mode) {
  File f;
  f.m_path = path;
  if (const int err = FileFault::Check(kFileOpen)) {
    f.m_error = err;
    return f;
  }
  const int flags = mode == Mode::kRead ? O_RDONLY : (O_WRONLY | O_APPEND | O_CREAT);
  const int fd = OpenNoWait(path.c_str(), flags, 0666);
  if (fd < 0) {
    f.m_error = errno;
    return f;
  }
  f.m_handle = fd;
  return f;
}

int64_t File::Read(void* buffer, size_t size) {
  if (!IsOpen()) return FailSize(EBADF);
  if (const int err = FileFault::Check(kFileRead)) return FailSize(err);
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  // A single read may return less than asked before the end, so the loop runs on until the buffer
  // is full or read gives 0. An error midway returns -1 and drops the partial count.
  while (done < size) {
    const ssize_t n = ::read(ToFd(m_handle), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailSize(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool File::Write(const void* data, size_t size) {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileWrite)) return Fail(err);
  if (const int err = WriteAll(ToFd(m_handle), data, size)) return Fail(err);
  return true;
}

int64_t File::Size() {
  if (!IsOpen()) return FailSize(EBADF);
  if (const int err = FileFault::Check(kFileSize)) return FailSize(err);
  struct stat st {};
  if (::fstat(ToFd(m_handle), &st) != 0) return FailSize(errno);
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileTruncate)) return Fail(err);
  int r;
  do {
    r = ::ftruncate(ToFd(m_handle), static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 || Fail(errno);
}

bool File::TryLockExclusive() {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileLock)) return Fail(err);
  int r;
  do {
    // With LOCK_NB a lock held elsewhere fails at once, and its error number is kept in Error().
    r = ::flock(ToFd(m_handle), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 || Fail(errno);
}

int File::CopyTo(const std::string& dest) {
  // Opens the path anew because this handle may be write-only (kAppend); its own position and
  // error stay untouched.
  File source = Open(m_path, Mode::kRead);
  if (!source.IsOpen()) return source.Error();
  Replacement copy;
  if (const int err = copy.Begin(dest)) return err;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const int64_t n = source.Read(chunk.data(), chunk.size());
    if (n < 0) return source.Error();
    if (n == 0) break;
    if (const int err = copy.Write(chunk.data(), static_cast<size_t>(n))) return err;
    // Read comes up short only at the end. A file of 100000 bytes takes reads of 65536 and 34464
    // and stops here; one of exactly 65536 needs a second read that gives 0.
    if (static_cast<size_t>(n) < chunk.size()) break;
  }
  // Closed before the commit, so an error here still leaves dest as it was.
  if (!source.Close()) return source.Error();
  return copy.Commit();
}

bool File::Close() {
  if (!IsOpen()) return true;
  const int fd = ToFd(m_handle);
  // Forgotten before the close, whatever its outcome, so a second Close or the destructor does
  // nothing.
  m_handle = kNone;
  const int injected = FileFault::Check(kFileClose);
  const int r = ::close(fd);
  if (injected) return Fail(injected);
  return r == 0 || Fail(errno);
}

int ReplaceFile(const std::string& path, const void* data, size_t size) {
  Replacement r;
  if (const int err = r.Begin(path)) return err;
  if (const int err = r.Write(data, size)) return err;
  return r.Commit();
}

}  // namespace xq
