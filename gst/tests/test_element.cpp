// The element as GStreamer sees it: registration, properties, caps, and the
// start-up failures (bad configuration, a channel outside 0-31, a clash over
// the tick counter, a frame size the tracker cannot take).
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xqtrack/XQConfig.h>

#include <cstdio>
#include <string>

#include "GstSupport.h"

namespace {

using xqgsttest::Parse;
using xqgsttest::RunResult;

TEST(Registration, ElementComesFromThisBuildWithItsFormats) {
  GstElementFactory* factory = gst_element_factory_find("xqtrack");
  ASSERT_NE(factory, nullptr);
  GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
  ASSERT_NE(plugin, nullptr);
  const std::string file = gst_plugin_get_filename(plugin);
  EXPECT_EQ(file.rfind(XQ_GST_PLUGIN_DIR, 0), 0u) << file;
  EXPECT_STREQ(gst_plugin_get_name(plugin), "xqtrack");
  EXPECT_STRNE(gst_plugin_get_license(plugin), "unknown");
  const std::string description = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION);
  EXPECT_NE(description.find("xqtrack-position"), std::string::npos);
  EXPECT_NE(description.find("time=stream"), std::string::npos);
  gst_object_unref(plugin);

  GstElement* element = gst_element_factory_create(factory, nullptr);
  ASSERT_NE(element, nullptr);
  struct CapsCase {
    const char* caps;
    bool accepted;
  };
  const CapsCase cases[] = {
      {"video/x-raw,format=YUY2,width=16,height=12,framerate=25/1", true},
      {"video/x-raw,format=YUY2,width=641,height=480,framerate=30000/1001", true},
      {"video/x-raw,format=YUY2,width=15,height=12", false},
      {"video/x-raw,format=YUY2,width=16,height=11", false},
      {"video/x-raw,format=I420,width=320,height=240", true},
      {"video/x-raw,format=NV12,width=321,height=241", true},
      {"video/x-raw,format=GRAY8,width=16,height=12", true},
      {"video/x-raw,format=GRAY8,width=15,height=12", false},
      {"video/x-raw,format=UYVY,width=320,height=240", false},
      {"video/x-raw,format=RGB,width=320,height=240", false},
  };
  for (const char* pad : {"sink", "src"}) {
    GstPad* p = gst_element_get_static_pad(element, pad);
    ASSERT_NE(p, nullptr) << pad;
    GstCaps* templ = gst_pad_get_pad_template_caps(p);
    for (const CapsCase& c : cases) {
      GstCaps* caps = gst_caps_from_string(c.caps);
      EXPECT_EQ(gst_caps_can_intersect(templ, caps) == TRUE, c.accepted) << pad << " " << c.caps;
      gst_caps_unref(caps);
    }
    gst_caps_unref(templ);
    gst_object_unref(p);
  }
  gst_object_unref(element);
  gst_object_unref(factory);
}

std::string DefaultOf(GParamSpec* pspec) {
  const GValue* v = g_param_spec_get_default_value(pspec);
  if (G_VALUE_HOLDS_INT(v)) return std::to_string(g_value_get_int(v));
  if (G_VALUE_HOLDS_BOOLEAN(v)) return g_value_get_boolean(v) ? "true" : "false";
  if (G_VALUE_HOLDS_STRING(v)) return g_value_get_string(v) ? g_value_get_string(v) : "(unset)";
  if (G_VALUE_HOLDS_ENUM(v)) {
    GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(G_VALUE_TYPE(v)));
    const GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
    std::string nicks;
    for (guint i = 0; i < klass->n_values; ++i) nicks += std::string(i ? "," : "") + klass->values[i].value_nick;
    std::string out = std::string(e ? e->value_nick : "?") + " of " + nicks;
    g_type_class_unref(klass);
    return out;
  }
  return "?";
}

TEST(Registration, EveryPropertyIsDocumentedWithItsDefault) {
  struct PropertyCase {
    const char* name;
    std::string defaultValue;
    int min, max;          // for integers
    bool mutableInPlaying; // else only in READY and below
    bool writable = true;
  };
  const PropertyCase cases[] = {
      // Any channel is taken, and one outside 0-31 fails the start.
      {"channel", "0", G_MININT, G_MAXINT, false},
      {"config", "(unset)", 0, 0, false},
      {"settle-base", "400", 0, 3600000, false},
      {"tracking", "true", 0, 0, true},
      {"overlay", "false", 0, 0, true},
      {"time", "auto of live,stream,auto", 0, 0, false},
      // Record fields: the lowest value leaves the record's.
      {"threshold", "0", 0, 4079, false},
      {"hfov", "0", 0, 180, false},
      {"vfov", "0", 0, 180, false},
      {"home-pan", "-1", -1, 359, false},
      {"home-tilt", "-91", -91, 90, false},
      {"pan-range", "-1", -1, 360, false},
      {"pan", "0", G_MININT, G_MAXINT, false, false},
      {"tilt", "0", G_MININT, G_MAXINT, false, false},
  };
  GstElement* element = gst_element_factory_make("xqtrack", nullptr);
  ASSERT_NE(element, nullptr);
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), c.name);
    ASSERT_NE(pspec, nullptr);
    EXPECT_GT(std::string(g_param_spec_get_blurb(pspec)).size(), 20u);
    EXPECT_EQ(DefaultOf(pspec), c.defaultValue);
    EXPECT_TRUE(pspec->flags & G_PARAM_READABLE);
    EXPECT_EQ((pspec->flags & G_PARAM_WRITABLE) != 0, c.writable);
    EXPECT_EQ((pspec->flags & GST_PARAM_MUTABLE_PLAYING) != 0, c.mutableInPlaying);
    if (G_IS_PARAM_SPEC_INT(pspec)) {
      EXPECT_EQ(G_PARAM_SPEC_INT(pspec)->minimum, c.min);
      EXPECT_EQ(G_PARAM_SPEC_INT(pspec)->maximum, c.max);
    }
  }
  gst_object_unref(element);
}

std::string BallPipeline(const std::string& properties, int buffers = 10) {
  return "videotestsrc pattern=ball num-buffers=" + std::to_string(buffers) +
         " ! video/x-raw,format=YUY2,width=160,height=120,framerate=25/1 ! xqtrack name=track " +
         properties + " ! fakesink sync=false";
}

std::string SavedDefaults(const std::string& name) {
  const std::string path = xqgsttest::ScratchPath(name);
  CXQConfig config;
  EXPECT_EQ(config.SetDefault(), 1);
  EXPECT_EQ(config.Save(path), 1);
  return path;
}

// A configuration that cannot be loaded fails the start with an error from
// the element that names the file; the next start in the process works.
TEST(BadConfig, FailsTheStateChangeWithAClearError) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;  // empty: the file is not created
    const char* says;
  };
  std::vector<unsigned char> truncated;
  {
    const std::string good = SavedDefaults("good.cfg");
    FILE* f = std::fopen(good.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    truncated.resize(1000);
    ASSERT_EQ(std::fread(truncated.data(), 1, truncated.size(), f), truncated.size());
    std::fclose(f);
  }
  const Case cases[] = {
      {"missing.cfg", {}, "does not exist"},
      {"text.cfg", std::vector<unsigned char>(100, 'x'), "could not be loaded"},
      {"zeros.cfg", std::vector<unsigned char>(2448, 0), "could not be loaded"},
      {"truncated.cfg", truncated, "could not be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = xqgsttest::ScratchPath(c.name);
    if (!c.bytes.empty()) xqgsttest::WriteFile(path, c.bytes);
    for (const char* time : {"live", "stream"}) {
      auto pipeline = Parse(BallPipeline(std::string("time=") + time));
      GstElement* track = gst_bin_get_by_name(GST_BIN(pipeline.get()), "track");
      g_object_set(track, "config", path.c_str(), nullptr);
      gst_object_unref(track);
      const RunResult r = xqgsttest::RunToEnd(pipeline.get());
      EXPECT_TRUE(r.stateChangeFailed);
      EXPECT_EQ(r.errorSource, "track");
      EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
      EXPECT_TRUE(r.positions.empty());
    }
  }
  // Nothing stays held: a good file and a time=stream element start normally.
  auto pipeline = Parse(BallPipeline("time=stream config=" + SavedDefaults("again.cfg")));
  const RunResult r = xqgsttest::RunToEnd(pipeline.get());
  EXPECT_FALSE(r.stateChangeFailed);
  EXPECT_EQ(r.error, "");
  ASSERT_FALSE(r.positions.empty());
  EXPECT_EQ(r.positions.front(), (xqgsttest::Position{0, 0, 0, 0}));  // the home position
}

// A channel outside 0-31 fails the start with an error that names it (it
// never runs on another channel); the channels at the ends work.
TEST(Channel, OutsideTheChannelsFailsTheStart) {
  struct Case {
    int channel;
    bool starts;
  };
  const Case cases[] = {{0, true}, {31, true}, {32, false}, {40, false}, {-1, false}, {G_MAXINT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    auto pipeline = Parse(BallPipeline("time=stream channel=" + std::to_string(c.channel)));
    const RunResult r = xqgsttest::RunToEnd(pipeline.get());
    if (c.starts) {
      EXPECT_EQ(r.error, "");
      ASSERT_FALSE(r.positions.empty());
      EXPECT_EQ(r.positions.front().channel, c.channel);
      continue;
    }
    EXPECT_TRUE(r.stateChangeFailed);
    EXPECT_EQ(r.errorSource, "track");
    EXPECT_NE(r.error.find("Channel " + std::to_string(c.channel) + " is outside 0-31"), std::string::npos)
        << r.error;
    EXPECT_TRUE(r.positions.empty());
  }
}

// Waits for the first position message of a playing pipeline (the element
// has then seen its first frame and chosen its clock); warning: the text of
// the first warning before it.
bool FirstPosition(GstElement* pipeline, std::string* warning) {
  GstBus* bus = gst_element_get_bus(pipeline);
  bool found = false;
  const auto types =
      static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_WARNING | GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
  for (bool done = false; !done;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, types);
    if (msg == nullptr) break;
    const GstStructure* st = gst_message_get_structure(msg);
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ELEMENT:
        found = done = st != nullptr && gst_structure_has_name(st, "xqtrack-position");
        break;
      case GST_MESSAGE_WARNING:
        if (warning->empty()) {
          GError* err = nullptr;
          gst_message_parse_warning(msg, &err, nullptr);
          *warning = err ? err->message : "?";
          g_clear_error(&err);
        }
        break;
      default:
        done = true;
        break;
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return found;
}

// time=auto takes stream time for a non-live upstream and then runs alone
// as time=stream does; for a live upstream it keeps the real clock, beside
// which other elements start. Beside a running element it keeps the real
// clock with a warning.
TEST(TimeShare, AutoChoosesAtTheFirstFrame) {
  struct Case {
    const char* name;
    bool live;            // upstream
    bool besideAnother;   // a time=live element runs before it starts
    bool anotherStarts;   // a time=live element starts once it has seen a frame
    bool warns;
  };
  const Case cases[] = {
      {"file", false, false, false, false},
      {"live", true, false, true, false},
      {"file beside another", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.live ? "videotestsrc is-live=true" : "videotestsrc";
    auto before = Parse(BallPipeline("time=live", -1));
    if (c.besideAnother) {
      ASSERT_NE(gst_element_set_state(before.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    auto pipeline = Parse(source + " pattern=ball ! video/x-raw,format=YUY2,width=160,height=120,framerate=25/1"
                                   " ! xqtrack name=track ! fakesink");
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::string warning;
    ASSERT_TRUE(FirstPosition(pipeline.get(), &warning));
    auto after = Parse(BallPipeline("time=live", -1));
    EXPECT_EQ(gst_element_set_state(after.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE, c.anotherStarts);
    if (c.warns) {
      EXPECT_NE(warning.find("time=auto keeps the real clock"), std::string::npos) << warning;
    } else {
      EXPECT_EQ(warning, "");
    }
  }
}

// The tick counter is process-wide: a time=stream element runs alone.
TEST(TimeShare, StreamTimeRunsAloneInTheProcess) {
  struct Case {
    const char* first;
    const char* second;
    bool secondStarts;
  };
  const Case cases[] = {
      {"live", "live", true},
      {"stream", "stream", false},
      {"stream", "live", false},
      {"live", "stream", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto first = Parse(BallPipeline(std::string("time=") + c.first, -1));
    auto second = Parse(BallPipeline(std::string("time=") + c.second, -1));
    ASSERT_NE(gst_element_set_state(first.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(first.get(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    const GstStateChangeReturn ret = gst_element_set_state(second.get(), GST_STATE_PAUSED);
    if (c.secondStarts) {
      EXPECT_NE(ret, GST_STATE_CHANGE_FAILURE);
    } else {
      EXPECT_EQ(ret, GST_STATE_CHANGE_FAILURE);
      GstBus* bus = gst_element_get_bus(second.get());
      GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
      ASSERT_NE(msg, nullptr);
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      const std::string text = err->message;
      EXPECT_NE(text.find("time=stream"), std::string::npos) << text;
      EXPECT_NE(text.find("process"), std::string::npos) << text;
      g_clear_error(&err);
      gst_message_unref(msg);
      gst_object_unref(bus);
      gst_element_set_state(second.get(), GST_STATE_NULL);
      // Once the first has stopped, the second starts.
      gst_element_set_state(first.get(), GST_STATE_NULL);
      EXPECT_NE(gst_element_set_state(second.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
      EXPECT_EQ(gst_element_get_state(second.get(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    }
  }
}

// Grids beyond 65536 blocks (here 512 x 512 blocks) are tracked like any
// other size: the node is made and announces home.
TEST(Caps, LargeFramesAreTracked) {
  auto pipeline = Parse(xqgsttest::AppsrcPipeline(""));
  const RunResult r = xqgsttest::RunFrames(pipeline.get(), {xqgsttest::SquareFrame(2048, 2048, 0, 0, 8, 0)});
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(r.positions.empty());
}

}  // namespace
