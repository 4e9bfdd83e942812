// The parts of a File that are the same on every platform; each platform's
// file supplies Open, Read, Write, Size, Truncate, the lock, CopyTo and Close.
#include <cerrno>
#include <utility>

#include "platform/XQFile.h"

namespace xq {

File::File(File&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kNone)), m_error(other.m_error), m_path(std::move(other.m_path)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, kNone);
    m_error = other.m_error;
    m_path = std::move(other.m_path);
  }
  return *this;
}

File::~File() { Close(); }

bool File::Fail(int error) {
  m_error = error != 0 ? error : EIO;
  return false;
}

int64_t File::FailSize(int error) {
  Fail(error);
  return -1;
}

}  // namespace xq
