/*
 * Fetches a camera password from a file or from the environment into a Secret, with WipeString
 * doing the overwriting for both Secret and the file reader. LoadPassword picks the source: when a
 * path is given ReadPasswordFile alone decides, and its failure doesn't fall back to the
 * environment.
 */
#include "Secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xqptz {

Secret& Secret::operator=(const Secret& other) {
  // Without this check a self-assignment would wipe the very value it is about to copy.
  if (this != &other) {
    Wipe();
    m_value = other.m_value;
  }
  return *this;
}

void WipeString(std::string& s) {
  // The volatile pointer keeps the compiler from removing these stores as dead ones, since clear()
  // follows.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void Secret::Wipe() { WipeString(m_value); }

bool ReadPasswordFile(const std::string& path, Secret& out, std::string& error) {
  // The checks are made on the file that was opened, not on the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the password file " + path + " is not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    error = "the password file " + path + " may be read or changed by others: chmod 600 it";
    return false;
  }
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096) break;
  }
  volatile char* b = buffer;
  for (size_t i = 0; i < sizeof buffer; ++i) b[i] = 0;
  ::close(fd);
  // With no line end this is npos and substr takes the whole text; "ab\r\ncd" gives "ab".
  const size_t end = text.find_first_of("\r\n");
  Secret value(text.substr(0, end));
  WipeString(text);
  if (value.empty()) {
    error = "the password file " + path + " holds no password";
    return false;
  }
  out = value;
  return true;
}

bool LoadPassword(const std::string& passwordFile, Secret& out, std::string& error) {
  if (!passwordFile.empty()) return ReadPasswordFile(passwordFile, out, error);
  // An unset variable gives an empty Secret and still true, so callers have to test empty().
  const char* env = std::getenv(kPasswordVariable);
  out = Secret(env ? env : "");
  return true;
}

}  // namespace xqptz
