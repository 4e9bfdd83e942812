// Kill in the middle: a child process saves two different tables in turn,
// as fast as it can, and is killed with SIGKILL at a random moment, a few
// hundred times. After every kill the file loads and holds one of the two
// tables, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xqtrack/XQConfig.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/XQTempDir.h"

namespace {

[[noreturn]] void SaveForever(const CXQConfig& a, const CXQConfig& b, const std::string& path, int ready) {
  CXQConfig tables[2] = {CXQConfig(&a), CXQConfig(&b)};
  for (unsigned k = 0;; ++k) {
    tables[k & 1].Save(path);
    if (k == 0) {
      const char c = 1;
      (void)!::write(ready, &c, 1);  // the first save is complete
    }
  }
}

TEST(KillInTheMiddle, TheFileAlwaysHoldsOneOfTheTwoTables) {
  xqtest::TempDir dir;
  const std::string file = dir / "cameras.cfg";
  CXQConfig a, b;
  ASSERT_EQ(a.SetDefault(), 1);
  ASSERT_EQ(b.SetDefault(), 1);
  for (uint32_t i = 0; i < 32; ++i) {
    b.GetConfig(i)->position.homePan = 300 - i;
    b.GetConfig(i)->hostField2 = static_cast<int32_t>(0xA5A5A500u + i);
  }
  ASSERT_EQ(b.Save(dir / "b.cfg"), 1);
  ASSERT_EQ(a.Save(file), 1);
  const xqtest::Bytes bytesA = xqtest::ReadBytes(file), bytesB = xqtest::ReadBytes(dir / "b.cfg");

  // How long a save takes here: the kills land anywhere within a few saves.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(a.Save(file), 1);
  const auto perSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 10;
  const int64_t spread = std::max<int64_t>(3 * perSave.count(), 50);

  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed() + 12345);
  constexpr int kKills = 300;
  int sawA = 0, sawB = 0;
  for (int i = 0; i < kKills; ++i) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      SaveForever(a, b, file, pipefd[1]);
    }
    ::close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::close(pipefd[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % spread));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const xqtest::Bytes now = xqtest::ReadBytes(file);
    CXQConfig loaded;
    ASSERT_EQ(loaded.Create(file), 1) << "kill " << i << ": the file does not load (" << now.size() << " bytes)";
    const bool isA = loaded.Compare(&a) == 0 && now == bytesA;
    const bool isB = loaded.Compare(&b) == 0 && now == bytesB;
    ASSERT_TRUE(isA || isB) << "kill " << i << ": the file holds neither table";
    sawA += isA;
    sawB += isB;
  }
  // The kills hit both halves of the loop.
  EXPECT_GT(sawA, 0);
  EXPECT_GT(sawB, 0);
  // What the killed saves left beside the file: their unfinished new files.
  size_t leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) leftovers += e.path().filename().string()[0] == '.';
  RecordProperty("unfinished_new_files", static_cast<int>(leftovers));
  std::printf("%d kills: %d left table A, %d table B; %zu unfinished new files beside it\n", kKills, sawA, sawB,
              leftovers);
}

}  // namespace
