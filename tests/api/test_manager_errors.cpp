// Why a call failed or did nothing: every call against every reason it can
// give, read with GetLastError right after the call, and the per-channel pause.
#include <gtest/gtest.h>
#include <xqtrack/XQError.h>
#include <xqtrack/XQManager.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/Fakes.h"
#include "support/MotionFrames.h"
#include "support/XQTempDir.h"

namespace {

using xqtest::FakeLocalTime;
using xqtest::FakeTicks;
using xqtest::Recorder;
using xqtest::Yuy2Frame;

// Replaces any file already at the path with exactly these bytes. Binary mode matters because text
// mode on Windows would turn a 0x0A byte into two and change the length, which the cut-short cases
// depend on.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A header of the current layout (magic, version 0x1001, count, 0).
std::vector<unsigned char> Header(uint32_t magic, uint32_t version, uint32_t count) {
  // The result is four 32-bit words, 16 bytes, and no records after them. A count above zero
  // therefore promises data that the file does not hold.
  std::vector<unsigned char> b;
  for (const uint32_t w : {magic, version, count, 0u}) {
    // Low byte first: version 0x1001 comes out as 01 10 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
  }
  return b;
}

// A manager with the defaults, the recorder's window and tracking enabled;
// the fixture's frames and clocks.
struct World {
  // ticks, clock and rec are declared ahead of m, so they exist before the manager is built and
  // outlive it when the World is torn down. Keep that order: the manager is handed the recorder's
  // window.
  FakeTicks ticks{100000};
  // Noon, which the daily-window case relies on to fall outside 20 to 22 hours.
  FakeLocalTime clock{{2024, 5, 6, 12, 0, 0}};
  Recorder rec;
  CXQManager m;
  xqtest::TempDir dir;
  // Same size as the node made by Watching. YUY2 takes two bytes per pixel, so this frame is 320 *
  // 240 * 2 = 153600 bytes.
  Yuy2Frame still{320, 240};
  // Somewhere for the GetPosition rows to write their output; the values are not checked.
  int pan = 0, tilt = 0;

  World() {
    m.LoadDefaultConfig(rec.hwnd());
    // The argument is the stop flag, so 0 lifts the manager-wide stop and 1, as used in the
    // "stopped" rows, sets it.
    m.StopTracking(0);
  }
  // A node on the channel, past its settle time, with a reference frame.
  void Watching(int channel) {
    m.CreateNode(320, 240, channel, 400);
    // The fake tick clock is shared by the whole World, so this also ages nodes created earlier on
    // other channels. A node created without this step is still settling, which the "settling"
    // rows use.
    ticks.Advance(940);
    // The result is left unchecked because some tests arrange a pause or a closed daily window
    // first, and then this frame is refused. Its reason stays readable on the channel until the
    // next call there.
    m.Tracking(channel, still.data());
  }
};

// One row of the table: setup brings a new World into the wanted state, call makes the single call
// under test, and the reason is then read on the given channel.
struct Case {
  const char* name;
  std::function<void(World&)> setup;
  std::function<int(World&)> call;
  int result;      // the call's own result, unchanged by the reasons
  int channel;     // where the reason is read
  // Not implied by result: CreateNode at 8 x 8 returns 1 and still leaves XQ_ERROR_BAD_SIZE,
  // because the node exists but is empty. XQ_OK rows show that a successful call leaves no reason
  // behind.
  XQError reason;
};

// Rows sit on the edges of the checks. A count of 32 is accepted and then fails for want of
// records, while 33 is rejected as not a configuration file, although its records are missing too.
// A width of 15 gives an empty node and 16 a working one. The Tracking rows also fix precedence: a
// null frame or a pause is tested on a node that would otherwise analyse. The lambdas capture
// nothing and reach their state through the World passed in, so a row can be added or moved
// without affecting its neighbours.
const Case kCases[] = {
    // The manager's own calls, on channel -1.
    {"Create: missing file", [](World&) {}, [](World& w) { return w.m.Create(w.dir / "none.cfg", nullptr); }, 0,
     -1, XQ_ERROR_FILE_MISSING},
    {"Create: shorter than a header", [](World& w) { WriteBytes(w.dir / "c.cfg", {1, 2, 3}); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 0, -1, XQ_ERROR_FILE_CUT_SHORT},
    {"Create: records cut short", [](World& w) { WriteBytes(w.dir / "c.cfg", Header(0x38259311u, 0x1001u, 32)); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 0, -1, XQ_ERROR_FILE_CUT_SHORT},
    {"Create: wrong magic", [](World& w) { WriteBytes(w.dir / "c.cfg", Header(0x12345678u, 0x1001u, 0)); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 0, -1, XQ_ERROR_NOT_CONFIG_FILE},
    {"Create: unknown version", [](World& w) { WriteBytes(w.dir / "c.cfg", Header(0x38259311u, 0x2000u, 0)); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 0, -1, XQ_ERROR_NOT_CONFIG_FILE},
    {"Create: count above 32", [](World& w) { WriteBytes(w.dir / "c.cfg", Header(0x38259311u, 0x1001u, 33)); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 0, -1, XQ_ERROR_NOT_CONFIG_FILE},
    {"Create: a folder", [](World&) {}, [](World& w) { return w.m.Create(w.dir.path().string(), nullptr); }, 0, -1,
     XQ_ERROR_FILE_ACCESS},
    {"Create: a saved file", [](World& w) { w.m.SaveConfig(w.dir / "c.cfg"); },
     [](World& w) { return w.m.Create(w.dir / "c.cfg", nullptr); }, 1, -1, XQ_OK},
    {"SaveConfig: no configuration", [](World& w) { w.m.Destroy(); },
     [](World& w) { return w.m.SaveConfig(w.dir / "c.cfg"); }, 0, -1, XQ_ERROR_NO_CONFIG},
    {"SaveConfig: folder missing", [](World&) {}, [](World& w) { return w.m.SaveConfig(w.dir / "no/c.cfg"); }, 0,
     -1, XQ_ERROR_FILE_ACCESS},
    {"SaveConfig", [](World&) {}, [](World& w) { return w.m.SaveConfig(w.dir / "c.cfg"); }, 1, -1, XQ_OK},
    {"LoadDefaultConfig", [](World& w) { w.m.Create(w.dir / "none.cfg", nullptr); },
     [](World& w) { return w.m.LoadDefaultConfig(); }, 1, -1, XQ_OK},
    // CreateNode.
    {"CreateNode: no configuration", [](World& w) { w.m.Destroy(); },
     [](World& w) { return w.m.CreateNode(320, 240, 2, 400); }, 0, 2, XQ_ERROR_NO_CONFIG},
    {"CreateNode: 8 x 8", [](World&) {}, [](World& w) { return w.m.CreateNode(8, 8, 2, 400); }, 1, 2,
     XQ_ERROR_BAD_SIZE},
    {"CreateNode: 0 x 0", [](World&) {}, [](World& w) { return w.m.CreateNode(0, 0, 2, 400); }, 1, 2,
     XQ_ERROR_BAD_SIZE},
    {"CreateNode: 15 x 12", [](World&) {}, [](World& w) { return w.m.CreateNode(15, 12, 2, 400); }, 1, 2,
     XQ_ERROR_BAD_SIZE},
    {"CreateNode: 16 x 12", [](World&) {}, [](World& w) { return w.m.CreateNode(16, 12, 2, 400); }, 1, 2, XQ_OK},
    {"CreateNode: channel 32", [](World&) {}, [](World& w) { return w.m.CreateNode(320, 240, 32, 400); }, 0, 32,
     XQ_ERROR_BAD_CHANNEL},
    {"IsNodeCreated: no node", [](World&) {}, [](World& w) { return w.m.IsNodeCreated(2); }, 0, 2,
     XQ_ERROR_NO_NODE},
    {"IsNodeCreated: empty node", [](World& w) { w.m.CreateNode(8, 8, 2, 400); },
     [](World& w) { return w.m.IsNodeCreated(2); }, 1, 2, XQ_OK},
    // Tracking, in the order of its checks.
    {"Tracking: channel -1", [](World&) {}, [](World& w) { return w.m.Tracking(-1, w.still.data()); }, 0, -1,
     XQ_ERROR_BAD_CHANNEL},
    {"Tracking: stopped", [](World& w) { w.Watching(2); w.m.StopTracking(1); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_STOPPED},
    {"Tracking: no node", [](World&) {}, [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2,
     XQ_ERROR_NO_NODE},
    {"Tracking: destroyed node", [](World& w) { w.Watching(2); w.m.DestroyNode(2); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_NO_NODE},
    {"Tracking: null frame", [](World& w) { w.Watching(2); }, [](World& w) { return w.m.Tracking(2, nullptr); }, 0,
     2, XQ_ERROR_NULL_ARGUMENT},
    {"Tracking: paused", [](World& w) { w.Watching(2); w.m.PauseTracking(2, 1); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_PAUSED},
    {"Tracking: empty node", [](World& w) { w.m.CreateNode(8, 8, 2, 400); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_BAD_SIZE},
    {"Tracking: frame one byte short", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.Tracking(2, w.still.data(), w.still.size() - 1); }, 0, 2,
     XQ_ERROR_FRAME_TOO_SHORT},
    {"Tracking: settling", [](World& w) { w.m.CreateNode(320, 240, 2, 400); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_SETTLING},
    {"Tracking: outside the daily window",
     [](World& w) {
       // Edited before Watching, so the node is created with the window already in place.
       tagXQC_POSITION& p = w.m.GetConfig()->GetConfig(2)->position;
       // With this at 0 the hours below decide; the fake clock stands at 12, outside 20 to 22.
       p.alwaysActive = 0;
       p.startHour = 20;
       p.endHour = 22;
       w.Watching(2);
     },
     [](World& w) { return w.m.Tracking(2, w.still.data(), w.still.size()); }, 0, 2, XQ_ERROR_OUTSIDE_WINDOW},
    {"Tracking: analysed", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.Tracking(2, w.still.data(), w.still.size()); }, 1, 2, XQ_OK},
    // Moves and queries.
    {"MoveCamera aimed: settling", [](World& w) { w.m.CreateNode(320, 240, 2, 400); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 0); }, 1, 2, XQ_ERROR_SETTLING},
    {"MoveCamera aimed: picture width 0", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 0, 240, nullptr, nullptr, 0); }, 1, 2, XQ_ERROR_BAD_ARGUMENT},
    {"MoveCamera aimed: empty node", [](World& w) { w.m.CreateNode(8, 8, 2, 400); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 0); }, 1, 2, XQ_ERROR_BAD_SIZE},
    {"MoveCamera aimed: only when tracking, stopped", [](World& w) { w.Watching(2); w.m.StopTracking(1); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 1); }, 0, 2, XQ_ERROR_STOPPED},
    {"MoveCamera aimed: only when tracking, paused", [](World& w) { w.Watching(2); w.m.PauseTracking(2, 1); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 1); }, 0, 2, XQ_ERROR_PAUSED},
    {"MoveCamera aimed: no node", [](World&) {},
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 0); }, 0, 2, XQ_ERROR_NO_NODE},
    {"MoveCamera aimed", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.MoveCamera(2, 0, 0, 320, 240, nullptr, nullptr, 1); }, 1, 2, XQ_OK},
    {"MoveCamera: empty node", [](World& w) { w.m.CreateNode(0, 0, 2, 400); },
     [](World& w) { return w.m.MoveCamera(2, 10, 20); }, 1, 2, XQ_ERROR_BAD_SIZE},
    {"MoveCamera: no node", [](World&) {}, [](World& w) { return w.m.MoveCamera(2, 10, 20); }, 0, 2,
     XQ_ERROR_NO_NODE},
    {"MoveCamera: paused", [](World& w) { w.Watching(2); w.m.PauseTracking(2, 1); },
     [](World& w) { return w.m.MoveCamera(2, 10, 20); }, 1, 2, XQ_OK},
    {"GetPosition: null pointer", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.GetPosition(2, &w.pan, nullptr); }, 0, 2, XQ_ERROR_NULL_ARGUMENT},
    {"GetPosition: empty node", [](World& w) { w.m.CreateNode(8, 8, 2, 400); },
     [](World& w) { return w.m.GetPosition(2, &w.pan, &w.tilt); }, 0, 2, XQ_ERROR_BAD_SIZE},
    {"GetPosition: channel 99", [](World&) {}, [](World& w) { return w.m.GetPosition(99, &w.pan, &w.tilt); }, 0,
     99, XQ_ERROR_BAD_CHANNEL},
    {"ChangeImageSize: the same size", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.ChangeImageSize(2, 320, 240); }, 0, 2, XQ_ERROR_SAME_SIZE},
    {"ChangeImageSize: too small", [](World& w) { w.Watching(2); },
     [](World& w) { return w.m.ChangeImageSize(2, 8, 8); }, 1, 2, XQ_ERROR_BAD_SIZE},
    {"ChangeImageSize: too small, then a frame", [](World& w) { w.Watching(2); w.m.ChangeImageSize(2, 8, 8); },
     [](World& w) { return w.m.Tracking(2, w.still.data()); }, 0, 2, XQ_ERROR_BAD_SIZE},
    {"ChangeImageSize", [](World& w) { w.Watching(2); }, [](World& w) { return w.m.ChangeImageSize(2, 176, 144); },
     1, 2, XQ_OK},
    {"MoveStartPos: no node", [](World&) {}, [](World& w) { return w.m.MoveStartPos(2); }, 0, 2,
     XQ_ERROR_NO_NODE},
    {"MoveStartPos: empty node", [](World& w) { w.m.CreateNode(8, 8, 2, 400); },
     [](World& w) { return w.m.MoveStartPos(2); }, 0, 2, XQ_ERROR_BAD_SIZE},
    {"PauseTracking: channel 32", [](World&) {}, [](World& w) { return w.m.PauseTracking(32, 1); }, 0, 32,
     XQ_ERROR_BAD_CHANNEL},
    {"PauseTracking: no node yet", [](World&) {}, [](World& w) { return w.m.PauseTracking(2, 1); }, 1, 2, XQ_OK},
};

TEST(ManagerErrors, EachCallGivesItsResultAndItsReason) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so nodes, pauses, the stop flag and a c.cfg written by one row
    // cannot reach the next.
    World w;
    c.setup(w);
    // Must come before the reason is read, hence a statement of its own. EXPECT rather than ASSERT
    // lets the remaining rows run after a failure.
    EXPECT_EQ(c.call(w), c.result);
    EXPECT_EQ(w.m.GetLastError(c.channel), c.reason)
        << XQErrorText(w.m.GetLastError(c.channel)) << " instead of " << XQErrorText(c.reason);
  }
}

TEST(ManagerErrors, ReasonsArePerChannelAndReplacedByTheNextCall) {
  World w;
  w.Watching(0);
  // Created after Watching has advanced the clock and not followed by another advance, so channel
  // 1 is still settling at the next call.
  w.m.CreateNode(320, 240, 1, 400);
  EXPECT_EQ(w.m.Tracking(1, w.still.data()), 0);
  // A stated length of 10 bytes against the 153600 that the frame needs.
  EXPECT_EQ(w.m.Tracking(0, w.still.data(), 10), 0);
  EXPECT_EQ(w.m.Create(w.dir / "none.cfg", nullptr), 0) << "and the nodes are gone";
  // Three calls have failed in a row before anything is read, so each reason must be stored
  // separately. Those of channels 0 and 1 also survive the Create that removed their nodes.
  EXPECT_EQ(w.m.GetLastError(1), XQ_ERROR_SETTLING);
  EXPECT_EQ(w.m.GetLastError(0), XQ_ERROR_FRAME_TOO_SHORT);
  EXPECT_EQ(w.m.GetLastError(-1), XQ_ERROR_FILE_MISSING);
  EXPECT_EQ(w.m.GetLastError(5), XQ_OK) << "a channel never used";
  // -2 and 32 lie just outside the accepted range of -1 to 31. No call was made on either, so this
  // answer comes from the range check and not from a stored reason.
  EXPECT_EQ(w.m.GetLastError(-2), XQ_ERROR_BAD_CHANNEL);
  EXPECT_EQ(w.m.GetLastError(32), XQ_ERROR_BAD_CHANNEL);
  // Channel 0 now has no node and the manager is stopped; the stop is reported, so it is checked
  // ahead of the missing node.
  EXPECT_EQ(w.m.Tracking(0, w.still.data()), 0);
  EXPECT_EQ(w.m.GetLastError(0), XQ_ERROR_STOPPED) << "Create left the manager stopped";
}

TEST(ManagerErrors, EveryReasonHasItsOwnText) {
  std::set<std::string> texts;
  // Relies on the codes being consecutive with XQ_ERROR_SAME_SIZE last. A reason appended after it
  // needs this bound and the one-past-the-end check below moved along.
  for (int e = XQ_OK; e <= XQ_ERROR_SAME_SIZE; ++e) {
    const char* text = XQErrorText(static_cast<XQError>(e));
    // ASSERT, because strlen and the string built for the set cannot take a null pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u) << e;
    // insert reports false in second when an equal text is already in the set.
    EXPECT_TRUE(texts.insert(text).second) << "text of " << e << " repeated: " << text;
  }
  EXPECT_STREQ(XQErrorText(static_cast<XQError>(XQ_ERROR_SAME_SIZE + 1)), "unknown error");
  EXPECT_STREQ(XQErrorText(static_cast<XQError>(-1)), "unknown error");
}

// A paused channel neither analyses nor moves by itself; the others go on.
TEST(ManagerPause, PausedChannelStaysStillWhileOthersTrack) {
  World w;
  // Set before the nodes are created, and on both channels, so the delay itself gives the paused
  // one no reason to stay still.
  for (int ch : {0, 1}) w.m.GetConfig()->GetConfig(static_cast<uint32_t>(ch))->position.returnHomeDelay = 1;
  w.Watching(0);
  w.Watching(1);
  // Take hands over the recorded moves and empties the recorder, so moves made during setup are
  // not counted below.
  w.rec.Take();
  Yuy2Frame corner(320, 240);
  corner.MarkRegion(3, 0);
  EXPECT_EQ(w.m.PauseTracking(0, 1), 1);
  // 20 steps of 500 ms make 10 s. Alternating the two pictures offers channel 0 a change on each
  // step after the first, so both motion and the return home would show up if the pause let them
  // through.
  for (int i = 0; i < 20; ++i) {
    w.ticks.Advance(500);  // well past the return-home delay of 1 s
    EXPECT_EQ(w.m.Tracking(0, (i % 2 ? corner : w.still).data()), 0);
    EXPECT_EQ(w.m.GetLastError(0), XQ_ERROR_PAUSED);
    w.m.Tracking(1, w.still.data());
  }
  for (const auto& p : w.rec.Take()) EXPECT_EQ(p.channel, 1u) << "the paused channel never moved";
  // A manual move during the pause still moves the camera.
  EXPECT_EQ(w.m.MoveCamera(0, 100, 30), 1);
  // Exactly one move, which also shows that nothing held back during the pause was released with
  // it.
  EXPECT_EQ(w.rec.Take(), (std::vector<xqtest::Position>{{0, 100, 30}}));
  // Despite the name, 0 is what this returns while tracking runs: the World called StopTracking(0)
  // and nothing has stopped the manager since.
  EXPECT_EQ(w.m.IsEnableTracking(), 0) << "the global stop is untouched";
}

TEST(ManagerPause, ResumingStartsFromAFreshReference) {
  World w;
  w.Watching(0);
  w.rec.Take();
  Yuy2Frame corner(320, 240);
  corner.MarkRegion(3, 0);
  EXPECT_EQ(w.m.PauseTracking(0, 1), 1);
  EXPECT_EQ(w.m.PauseTracking(0, 1), 1) << "a second pause is harmless";
  // One resume undoes two pauses, so the pause is a flag and not a count.
  EXPECT_EQ(w.m.PauseTracking(0, 0), 1);
  // The first frame after the pause is the reference, whatever it shows.
  EXPECT_EQ(w.m.Tracking(0, corner.data()), 1);
  // Had the still picture from Watching remained the reference, the marked corner would have
  // counted as motion here.
  EXPECT_TRUE(w.rec.Take().empty());
  // Now the corner picture is the reference, so going back to the still one is the change that
  // causes the single move.
  EXPECT_EQ(w.m.Tracking(0, w.still.data()), 1);
  EXPECT_EQ(w.rec.Take().size(), 1u) << "then motion moves the camera again";
}

TEST(ManagerPause, OutlivesCreateNodeAndDestroyNode) {
  World w;
  // Set while the channel has no node, so the pause belongs to the channel and is waiting when the
  // node appears.
  EXPECT_EQ(w.m.PauseTracking(0, 1), 1);
  w.Watching(0);
  // Reads the reason left by the frame that Watching sends last.
  EXPECT_EQ(w.m.GetLastError(0), XQ_ERROR_PAUSED);
  w.m.DestroyNode(0);
  w.Watching(0);
  EXPECT_EQ(w.m.GetLastError(0), XQ_ERROR_PAUSED);
  EXPECT_EQ(w.m.PauseTracking(0, 0), 1);
  // Accepted at once: the settle time ran out in Watching while the channel was paused, so
  // resuming does not start it over.
  EXPECT_EQ(w.m.Tracking(0, w.still.data()), 1);
}

}  // namespace
