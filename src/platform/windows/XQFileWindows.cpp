// File access on Windows.
//
// Files are opened with CreateFileA and shared for reading, writing and
// deletion, except that an exclusive lock (TryLockExclusive, what VTrace
// takes) opens the file again with share mode 0: while it is held, every
// other attempt to open the file fails, and the lock is refused while any
// other handle has the file open. A replacement writes a new file beside the
// old one and moves it over the old one with MoveFileExA(MOVEFILE_REPLACE_EXISTING
// | MOVEFILE_WRITE_THROUGH), which returns once the move is on the disk.
// System errors are given as the error numbers of <cerrno>.
#include <windows.h>
#undef ReplaceFile  // the system's name for ReplaceFileA; xq::ReplaceFile is ours

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/XQFile.h"

namespace xq {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChunk = 1u << 30;  // the largest single read or write

HANDLE ToHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The <cerrno> meaning of a system error, as the C runtime maps them.
int ErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return EIO;  // a failure without a reason
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    default: return EIO;
  }
}

int LastError() { return ErrorNumber(GetLastError()); }

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failed open: a folder is EISDIR, as on POSIX systems (the system only
// says that access is denied).
int OpenError(const std::string& path) {
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && IsFolder(path)) return EISDIR;
  return ErrorNumber(error);
}

int WriteAll(HANDLE h, const void* data, size_t size, bool atEnd) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD part = size > kChunk ? kChunk : static_cast<DWORD>(size);
    DWORD written = 0;
    // An offset of all ones writes at the end of the file as it is at that
    // moment, in one step: lines of concurrent writers do not overwrite
    // each other.
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFFu;
    end.OffsetHigh = 0xFFFFFFFFu;
    if (!WriteFile(h, p, part, &written, atEnd ? &end : nullptr)) return LastError();
    if (written == 0) return EIO;
    p += written;
    size -= written;
  }
  return 0;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The file a replacement must move its new file onto: path itself, or the
// final target of a symbolic link. exists/attributes describe that file.
int ResolveTarget(const std::string& path, std::string* target, bool* exists, DWORD* attributes) {
  *target = path;
  *attributes = GetFileAttributesA(path.c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return ErrorNumber(error);
    *exists = false;
    return 0;
  }
  *exists = true;
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  // A link: the system follows it when it opens the name.
  HANDLE h = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();  // also a link to nothing
  std::vector<char> name(MAX_PATH + 1);
  DWORD n = GetFinalPathNameByHandleA(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  if (n >= name.size()) {
    name.resize(static_cast<size_t>(n) + 1);
    n = GetFinalPathNameByHandleA(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return ErrorNumber(error);
  target->assign(name.data(), n);
  *attributes = GetFileAttributesA(target->c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return 0;
}

// A new file written beside its target and moved over it on Commit; when
// not committed, the destructor removes it and the target stays as it was.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    if (!m_temp.empty()) DeleteFileA(m_temp.c_str());
  }

  int Begin(const std::string& path) {
    if (path.empty()) return ENOENT;
    bool exists = false;
    DWORD attributes = 0;
    if (const int err = ResolveTarget(path, &m_target, &exists, &attributes)) return err;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if (m_target.back() == '\\' || m_target.back() == '/') return EISDIR;
    const size_t slash = LastSeparator(m_target);
    const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string prefix = folder + "." + base + ".tmp" + std::to_string(GetCurrentProcessId()) + "-";
    // The new file takes the old one's hidden, system and archive marks; a
    // read-only file is not replaced (the move is refused, as on Windows).
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD create = exists && (attributes & keep) != 0 ? (attributes & keep) : FILE_ATTRIBUTE_NORMAL;
    if (const int err = FileFault::Check(kFileOpen)) return err;
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix + std::to_string(serial.fetch_add(1));
      HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, create, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        m_handle = h;
        m_temp = std::move(name);
        return 0;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrorNumber(error);
    }
    return EEXIST;
  }

  int Write(const void* data, size_t size) {
    if (const int err = FileFault::Check(kFileWrite)) return err;
    return WriteAll(m_handle, data, size, false);
  }

  int Commit() {
    if (const int err = FileFault::Check(kFileFlush)) return err;
    if (!FlushFileBuffers(m_handle)) return LastError();
    HANDLE h = std::exchange(m_handle, INVALID_HANDLE_VALUE);
    const int injected = FileFault::Check(kFileClose);
    if (!CloseHandle(h) && injected == 0) return LastError();
    if (injected) return injected;
    if (const int err = FileFault::Check(kFileRename)) return err;
    // Refused while another program has the old file open without allowing
    // its deletion, or when it is read-only: the old file stays.
    if (!MoveFileExA(m_temp.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastError();
    }
    m_temp.clear();
    // The write-through move is already on the disk; the hook still counts
    // this step, as on the other platforms.
    return FileFault::Check(kFileSync);
  }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::string m_temp;    // the new file while it is not moved
  std::string m_target;  // the name it replaces
};

}  // namespace

File File::Open(const std::string& path, Mode mode) {
  File f;
  f.m_path = path;
  if (const int err = FileFault::Check(kFileOpen)) {
    f.m_error = err;
    return f;
  }
  // An appended file is also read: a rotation copies it through this handle.
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD disposition = mode == Mode::kRead ? OPEN_EXISTING : OPEN_ALWAYS;
  HANDLE h = CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    f.m_error = OpenError(path);
    return f;
  }
  f.m_handle = reinterpret_cast<intptr_t>(h);
  return f;
}

int64_t File::Read(void* buffer, size_t size) {
  if (!IsOpen()) { Fail(EBADF); return -1; }
  if (const int err = FileFault::Check(kFileRead)) { Fail(err); return -1; }
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const size_t left = size - done;
    DWORD n = 0;
    if (!ReadFile(ToHandle(m_handle), p + done, left > kChunk ? kChunk : static_cast<DWORD>(left), &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      Fail(ErrorNumber(error));
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

bool File::Write(const void* data, size_t size) {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileWrite)) return Fail(err);
  if (const int err = WriteAll(ToHandle(m_handle), data, size, true)) return Fail(err);
  return true;
}

int64_t File::Size() {
  if (!IsOpen()) { Fail(EBADF); return -1; }
  if (const int err = FileFault::Check(kFileSize)) { Fail(err); return -1; }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(ToHandle(m_handle), &size)) { Fail(LastError()); return -1; }
  return static_cast<int64_t>(size.QuadPart);
}

bool File::Truncate(int64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileTruncate)) return Fail(err);
  if (length < 0) return Fail(EINVAL);
  LARGE_INTEGER at{};
  at.QuadPart = length;
  if (!SetFilePointerEx(ToHandle(m_handle), at, nullptr, FILE_BEGIN)) return Fail(LastError());
  return SetEndOfFile(ToHandle(m_handle)) || Fail(LastError());
}

// The file is opened again without sharing and this handle takes the new
// one's place, so the lock holds against every other program, not only
// against those that ask for it. Refused (false, EWOULDBLOCK) while any other
// handle has the file open; the file is then closed. A file that cannot be
// written is opened again for reading.
bool File::TryLockExclusive() {
  if (!IsOpen()) return Fail(EBADF);
  if (const int err = FileFault::Check(kFileLock)) return Fail(err);
  CloseHandle(ToHandle(std::exchange(m_handle, kNone)));
  HANDLE h = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileA(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return Fail(error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : ErrorNumber(error));
  }
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

// Reads through this handle (at explicit offsets): a file locked by
// TryLockExclusive cannot be opened a second time.
int File::CopyTo(const std::string& dest) {
  if (!IsOpen()) return EBADF;
  Replacement copy;
  if (const int err = copy.Begin(dest)) return err;
  std::vector<char> chunk(64 * 1024);
  uint64_t offset = 0;
  for (;;) {
    if (const int err = FileFault::Check(kFileRead)) return err;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(ToHandle(m_handle), chunk.data(), static_cast<DWORD>(chunk.size()), &n, &at)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) return ErrorNumber(error);
      n = 0;
    }
    if (n == 0) break;
    if (const int err = copy.Write(chunk.data(), n)) return err;
    offset += n;
  }
  return copy.Commit();
}

bool File::Close() {
  if (!IsOpen()) return true;
  HANDLE h = ToHandle(std::exchange(m_handle, kNone));
  const int injected = FileFault::Check(kFileClose);
  const BOOL closed = CloseHandle(h);
  if (injected) return Fail(injected);
  return closed || Fail(LastError());
}

int ReplaceFile(const std::string& path, const void* data, size_t size) {
  Replacement r;
  if (const int err = r.Begin(path)) return err;
  if (const int err = r.Write(data, size)) return err;
  return r.Commit();
}

}  // namespace xq
