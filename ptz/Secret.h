// The camera password: held in memory only, wiped when dropped, never
// printed. It comes from the environment variable XQTRACK_CAMERA_PASSWORD or
// from a file that only its owner may read; never from the command line.
#ifndef XQTRACK_PTZ_SECRET_H
#define XQTRACK_PTZ_SECRET_H

#include <string>

namespace xqptz {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : m_value(std::move(value)) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret& other);
  ~Secret() { Wipe(); }

  bool empty() const { return m_value.empty(); }
  // For the code that computes a digest or a header from it; nothing else.
  const std::string& Reveal() const { return m_value; }

 private:
  void Wipe();
  std::string m_value;
};

// Overwrites a string's characters before it is cleared.
void WipeString(std::string& s);

inline constexpr const char* kPasswordVariable = "XQTRACK_CAMERA_PASSWORD";

// The password file's first line (without its line end). Refused when the
// file is not a regular file or when its group or others have any right.
bool ReadPasswordFile(const std::string& path, Secret& out, std::string& error);

// --password-file when given, else the environment variable, else none.
bool LoadPassword(const std::string& passwordFile, Secret& out, std::string& error);

}  // namespace xqptz

#endif
