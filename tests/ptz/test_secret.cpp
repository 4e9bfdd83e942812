// The password file: taken only when no one but its owner may touch it, and
// no reason ever repeats the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "ptz/Secret.h"
#include "support/XQTempDir.h"

namespace {

// The tables below spell this text out again, so a change here has to be made there too. Otherwise
// the search for it in the error texts would look for something no file holds.
constexpr const char* kPassword = "Tr0ub4dor&3";

// The stream is a temporary, so the text is flushed and the file closed before chmod runs. The
// mode is set explicitly because that of a newly created file depends on the umask.
std::string WriteFile(const xqtest::TempDir& dir, const std::string& name, const std::string& text, mode_t mode) {
  const std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

TEST(PasswordFile, OwnerOnlyFilesAreRead) {
  xqtest::TempDir dir;
  // Only the first line counts, without its line ending, be it LF or CR LF. Mode 0700 passes
  // because the owner's own bits do not matter.
  const struct {
    const char* text;
    mode_t mode;
  } cases[] = {
      {"Tr0ub4dor&3", 0600}, {"Tr0ub4dor&3\n", 0400}, {"Tr0ub4dor&3\r\nsecond line\n", 0600}, {"Tr0ub4dor&3", 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string path = WriteFile(dir, "pw", c.text, c.mode);
    xqptz::Secret secret;
    std::string error;
    ASSERT_TRUE(xqptz::ReadPasswordFile(path, secret, error)) << error;
    EXPECT_EQ(secret.Reveal(), kPassword);
    ::chmod(path.c_str(), 0600);
    std::remove(path.c_str());
  }
}

TEST(PasswordFile, RefusedWithAReasonThatHoldsNoPassword) {
  xqtest::TempDir dir;
  // The first four modes each give one right to group or others: 0640 and 0604 to read, 0620 and
  // 0602 to write. A password on the second line does not make up for an empty first one.
  const struct {
    const char* text;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"Tr0ub4dor&3", 0640, "chmod 600"}, {"Tr0ub4dor&3", 0604, "chmod 600"}, {"Tr0ub4dor&3", 0620, "chmod 600"},
      {"Tr0ub4dor&3", 0602, "chmod 600"}, {"Tr0ub4dor&3", 0644, "chmod 600"}, {"\nTr0ub4dor&3", 0600, "no password"},
      {"", 0600, "no password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string path = WriteFile(dir, "pw", c.text, c.mode);
    xqptz::Secret secret;
    std::string error;
    EXPECT_FALSE(xqptz::ReadPasswordFile(path, secret, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find(kPassword), std::string::npos);
    EXPECT_TRUE(secret.empty());
    std::remove(path.c_str());
  }
  xqptz::Secret secret;
  std::string error;
  EXPECT_FALSE(xqptz::ReadPasswordFile((dir.path() / "missing").string(), secret, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(xqptz::ReadPasswordFile(dir.path().string(), secret, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(PasswordFile, FileBeforeEnvironment) {
  xqtest::TempDir dir;
  ::setenv(xqptz::kPasswordVariable, "from-environment", 1);
  xqptz::Secret secret;
  std::string error;
  ASSERT_TRUE(xqptz::LoadPassword("", secret, error));
  EXPECT_EQ(secret.Reveal(), "from-environment");
  // The secret still holds the value from the environment, which the file's password must replace.
  ASSERT_TRUE(xqptz::LoadPassword(WriteFile(dir, "pw", kPassword, 0600), secret, error)) << error;
  EXPECT_EQ(secret.Reveal(), kPassword);
  // The variable is still set here, yet a refused file is an error and not a reason to fall back
  // on it.
  EXPECT_FALSE(xqptz::LoadPassword(WriteFile(dir, "open", kPassword, 0644), secret, error));
  ::unsetenv(xqptz::kPasswordVariable);
  // Neither source is an error: the load succeeds and clears what the secret held.
  ASSERT_TRUE(xqptz::LoadPassword("", secret, error));
  EXPECT_TRUE(secret.empty());
}

}  // namespace
