// GStreamer is initialised when the tests run, not when ctest lists them, so
// that listing never scans plugins or writes a registry.
//
// With --registry-only the program only initialises GStreamer (which scans
// the plugin folders and writes the registry) and checks that the element is
// found: the step that builds the tests' registry before they run.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
  // Frees what GStreamer keeps, so that leak checkers see only real leaks.
  void TearDown() override { gst_deinit(); }
};

int BuildRegistry() {
  gst_init(nullptr, nullptr);
  GstElementFactory* factory = gst_element_factory_find("xqtrack");
  const int status = factory != nullptr ? 0 : 1;
  if (factory == nullptr) std::fprintf(stderr, "the registry holds no xqtrack element\n");
  if (factory != nullptr) gst_object_unref(factory);
  gst_deinit();
  return status;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--registry-only") == 0) return BuildRegistry();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GstEnvironment);
  return RUN_ALL_TESTS();
}
