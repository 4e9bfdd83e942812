// GStreamer is initialised when the tests run, not when ctest lists them, so
// that listing never scans plugins or writes a registry.
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
  // Frees what GStreamer keeps, so that leak checkers see only real leaks.
  void TearDown() override { gst_deinit(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GstEnvironment);
  return RUN_ALL_TESTS();
}
