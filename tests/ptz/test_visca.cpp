// VISCA: the bytes of each command against frames worked out by hand from
// the protocol, the replies read, and the back-end against the emulator on
// every link: moves, positions, lost replies, silence, error replies, slow
// completions, a camera that restarted, and the angles seen through the
// mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "ptz/AngleMapping.h"
#include "ptz/Backends.h"
#include "ptz/OpenCamera.h"
#include "ptz/ViscaProtocol.h"
#include "ptz/emulators/ViscaEmulator.h"

namespace {

namespace visca = xqptz::visca;
using visca::Bytes;
using xqptz::Fault;
using xqtest::ViscaEmulator;

// Copies any range of bytes into one common type, so that each encoder's result can stand in the
// same table and be compared with a plain byte list.
template <typename Container>
Bytes B(const Container& c) {
  return Bytes(std::begin(c), std::end(c));
}

// The first argument is taken by value, so the header is extended in a copy and the caller's bytes
// stay as they are.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Encoded {
  const char* what;
  Bytes got;
  Bytes want;
};

// Each position travels as four bytes that carry one hex digit each, the highest first. 2267 is
// 0x08DB and becomes 00 08 0D 0B; -400 is 0xFE70 in 16-bit two's complement and becomes 0F 0E 07
// 00. The first byte is 0x80 plus the address. The header is two bytes of type, two of payload
// length and four of sequence number, all big-endian, so the 15 bytes of the home command give 00
// 0F.
TEST(ViscaProtocol, CommandsAreTheBytesOfTheProtocol) {
  const Bytes home = B(visca::AbsolutePanTilt(1, 0x18, 0x14, 0, 0));
  const Bytes inquiry = B(visca::PanTiltPositionInquiry(1));
  const Encoded cases[] = {
      {"home at full speed", home, {0x81, 0x01, 0x06, 0x02, 0x18, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
      {"0x08DB right, 400 down (0xFE70)", B(visca::AbsolutePanTilt(1, 0x0C, 0x0A, 0x08DB, -400)),
       {0x81, 0x01, 0x06, 0x02, 0x0C, 0x0A, 0x00, 0x08, 0x0D, 0x0B, 0x0F, 0x0E, 0x07, 0x00, 0xFF}},
      {"address 3, -1 and the largest", B(visca::AbsolutePanTilt(3, 1, 1, -1, 32767)),
       {0x83, 0x01, 0x06, 0x02, 0x01, 0x01, 0x0F, 0x0F, 0x0F, 0x0F, 0x07, 0x0F, 0x0F, 0x0F, 0xFF}},
      {"speeds kept to 1..0x18 and 1..0x17, the smallest pan", B(visca::AbsolutePanTilt(1, 0x30, 0, -32768, 0)),
       {0x81, 0x01, 0x06, 0x02, 0x18, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {"position inquiry", inquiry, {0x81, 0x09, 0x06, 0x12, 0xFF}},
      {"position inquiry, address 7", B(visca::PanTiltPositionInquiry(7)), {0x87, 0x09, 0x06, 0x12, 0xFF}},
      {"cancel socket 2", B(visca::Cancel(1, 2)), {0x81, 0x22, 0xFF}},
      {"address set, broadcast", B(visca::AddressSetBroadcast()), {0x88, 0x30, 0x01, 0xFF}},
      {"interface clear, broadcast", B(visca::InterfaceClearBroadcast()), {0x88, 0x01, 0x00, 0x01, 0xFF}},
      {"command header: type 0100, length 15, sequence 5", visca::Frame(0x0100, 5, home),
       Cat({0x01, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x05}, home)},
      {"inquiry header, the last sequence number", visca::Frame(0x0110, 0xFFFFFFFF, inquiry),
       Cat({0x01, 0x10, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, inquiry)},
      {"RESET, big-endian sequence", visca::Frame(0x0200, 0x01020304, Bytes{0x01}),
       {0x02, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x01}},
  };
  for (const Encoded& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// In rows where valid is false, the kind, socket and error are only placeholders: the loop goes on
// to the next row before it compares them.
struct ReplyCase {
  const char* what;
  Bytes bytes;
  int address;
  bool valid;
  visca::ReplyKind kind;
  int socket;
  std::uint8_t error;
};

TEST(ViscaProtocol, RepliesOfTheCameraAndNothingElse) {
  using K = visca::ReplyKind;
  // The first byte is 0x80 plus 16 times the sender's address, so camera 1 answers with 0x90 and
  // camera 2 with 0xA0. In the second byte the high digit gives the kind (4 ACK, 5 completion, 6
  // error) and the low digit the socket: 0x52 is a completion in socket 2.
  const ReplyCase cases[] = {
      {"ACK socket 1", {0x90, 0x41, 0xFF}, 1, true, K::kAck, 1, 0},
      {"completion socket 2", {0x90, 0x52, 0xFF}, 1, true, K::kCompletion, 2, 0},
      {"syntax error", {0x90, 0x60, 0x02, 0xFF}, 1, true, K::kError, 0, 0x02},
      {"not executable in socket 1", {0x90, 0x61, 0x41, 0xFF}, 1, true, K::kError, 1, 0x41},
      {"camera 2's ACK for address 2", {0xA0, 0x41, 0xFF}, 2, true, K::kAck, 1, 0},
      {"camera 2's ACK is not camera 1's", {0xA0, 0x41, 0xFF}, 1, false, K::kAck, 0, 0},
      {"no terminator", {0x90, 0x41}, 1, false, K::kAck, 0, 0},
      {"an ACK with a body", {0x90, 0x41, 0x00, 0xFF}, 1, false, K::kAck, 0, 0},
      {"a terminator inside", {0x90, 0xFF, 0x41, 0xFF}, 1, false, K::kAck, 0, 0},
      {"the address broadcast", {0x88, 0x30, 0x02, 0xFF}, 1, false, K::kAck, 0, 0},
      {"an error without its code", {0x90, 0x60, 0xFF}, 1, false, K::kAck, 0, 0},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = visca::ParseReply(c.bytes, c.address);
    ASSERT_EQ(r.has_value(), c.valid);
    if (!r) continue;
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->socket, c.socket);
    EXPECT_EQ(r->error, c.error);
  }
}

// An answer to an inquiry looks like a completion but names socket 0, and its data are the eight
// bytes between 0x50 and the terminator. They hold pan and then tilt, four digits each, so 0F 0E
// 07 00 reads as 0xFE70, which is -400 when taken as signed.
TEST(ViscaProtocol, PositionAnswerIsSignedNibbles) {
  const Bytes answer{0x90, 0x50, 0x00, 0x08, 0x0D, 0x0B, 0x0F, 0x0E, 0x07, 0x00, 0xFF};
  const auto r = visca::ParseReply(answer, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, visca::ReplyKind::kCompletion);
  EXPECT_EQ(r->socket, 0);
  const auto p = visca::ParsePositionData(r->data);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pan, 0x08DB);
  EXPECT_EQ(p->tilt, -400);
  EXPECT_FALSE(visca::ParsePositionData(Bytes{0, 8, 0x1D, 0x0B, 0x0F, 0x0E, 7, 0})) << "0x1D is not a nibble";
  EXPECT_FALSE(visca::ParsePositionData(Bytes{0, 8, 0x0D, 0x0B})) << "tilt missing";
}

// The number in the reply is one more than the count of cameras, because each camera takes the
// number it receives and passes on the next. Seven cameras are the most a chain can have, so 8 is
// the largest valid answer and 9 is refused. The last case is an interface clear coming back round
// the chain, which must not be read as a count.
TEST(ViscaProtocol, AddressSetReplyNamesTheNextAddress) {
  EXPECT_EQ(visca::ParseAddressSetReply(Bytes{0x88, 0x30, 0x02, 0xFF}), 2) << "one camera";
  EXPECT_EQ(visca::ParseAddressSetReply(Bytes{0x88, 0x30, 0x08, 0xFF}), 8) << "seven cameras";
  EXPECT_FALSE(visca::ParseAddressSetReply(Bytes{0x88, 0x30, 0x09, 0xFF}));
  EXPECT_FALSE(visca::ParseAddressSetReply(Bytes{0x90, 0x30, 0x02, 0xFF}));
  EXPECT_FALSE(visca::ParseAddressSetReply(Bytes{0x88, 0x01, 0x00, 0x01, 0xFF}));
}

// The length field counts only the bytes after the eight of the header: 3 for 90 41 FF. A datagram
// that disagrees, has no payload or ends inside the header gives no frame at all, not a partial
// one.
TEST(ViscaProtocol, HeaderLengthMustMatchTheDatagram) {
  const auto good = visca::Unframe(Bytes{0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x90, 0x41, 0xFF});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->type, 0x0111);
  EXPECT_EQ(good->sequence, 0x0102u);
  EXPECT_EQ(good->payload, (Bytes{0x90, 0x41, 0xFF}));
  EXPECT_FALSE(visca::Unframe(Bytes{0x01, 0x11, 0x00, 0x04, 0, 0, 0, 1, 0x90, 0x41, 0xFF})) << "length says 4";
  EXPECT_FALSE(visca::Unframe(Bytes{0x01, 0x11, 0x00, 0x00, 0, 0, 0, 1})) << "no payload";
  EXPECT_FALSE(visca::Unframe(Bytes{0x01, 0x11, 0x00, 0x03, 0, 0})) << "short header";
}

// The splitter keeps an unfinished message from one Feed to the next and appends each finished one
// to out. The second message starts as 90 05 in the first read and ends with 51 FF in the next, so
// it comes out as four bytes.
TEST(ViscaProtocol, SerialStreamSplitsIntoMessages) {
  visca::MessageSplitter splitter;
  std::vector<Bytes> out;
  // Noise before a header byte, a message split over two reads, a runaway
  // message without a terminator, then one more.
  splitter.Feed(Bytes{0x00, 0x12, 0x90, 0x41, 0xFF, 0x90, 0x5}, out);
  splitter.Feed(Bytes{0x51, 0xFF}, out);
  // Round brackets make twenty bytes of 0x90; braces would make a list of two bytes. Twenty is
  // more than the 16 bytes a VISCA message can have, so neither these nor the 0xFF that ends them
  // may come out, and the message after that must still be found.
  Bytes runaway(20, 0x90);
  splitter.Feed(runaway, out);
  splitter.Feed(Bytes{0xFF, 0x90, 0x52, 0xFF}, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Bytes{0x90, 0x41, 0xFF}));
  EXPECT_EQ(out[1], (Bytes{0x90, 0x05, 0x51, 0xFF})) << "bytes inside a message are kept as they came";
  EXPECT_EQ(out[2], (Bytes{0x90, 0x52, 0xFF}));
}

using xqptztest::Open;

// Runs each test below once per link. The expected bytes are written without framing and passed
// through AsSent, which adds the header on the one link that has it; elsewhere the type and
// sequence number are ignored.
class ViscaLinks : public testing::TestWithParam<ViscaEmulator::Link> {
 protected:
  bool Header() const { return GetParam() == ViscaEmulator::Link::kUdpHeader; }
  // A move as the emulator receives it: with its header on the IP link.
  Bytes AsSent(std::uint16_t type, std::uint32_t sequence, const Bytes& message) const {
    return Header() ? visca::Frame(type, sequence, message) : message;
  }
};

TEST_P(ViscaLinks, MovesAndReportsPosition) {
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=2000&pan_speed=5&tilt_speed=3"));
  ASSERT_TRUE(camera);
  ASSERT_TRUE(camera->Connect().ok());
  EXPECT_TRUE(camera->Capabilities().reportsPosition);
  // The camera takes whole units, so the fractions are dropped on the way: 2267.4 arrives as 2267
  // and -400.2 as -400.
  const xqptz::Status moved = camera->MoveAbsolute({2267.4, -400.2});
  ASSERT_TRUE(moved.ok()) << moved.message;
  const ViscaEmulator::Pose pose = em.Position();
  EXPECT_EQ(pose.pan, 2267);
  EXPECT_EQ(pose.tilt, -400);
  EXPECT_EQ(pose.panSpeed, 5);
  EXPECT_EQ(pose.tiltSpeed, 3);
  // RESET and the connect's inquiry (sequence 0) came first on the IP link.
  const Bytes move{0x81, 0x01, 0x06, 0x02, 0x05, 0x03, 0x00, 0x08, 0x0D, 0x0B, 0x0F, 0x0E, 0x07, 0x00, 0xFF};
  EXPECT_EQ(em.Received().back(), AsSent(0x0100, 1, move));

  // The pose is changed behind the back-end, so an answer made up from the last move sent would
  // not pass.
  em.SetPosition(-1234, 567);
  xqptz::CameraPosition where;
  ASSERT_TRUE(camera->QueryPosition(where).ok());
  EXPECT_EQ(where.pan, -1234);
  EXPECT_EQ(where.tilt, 567);
  // Commands and inquiries draw on one counter: the move took 1, so this inquiry takes 2, under
  // its own type 0x0110.
  EXPECT_EQ(em.Received().back(), AsSent(0x0110, 2, {0x81, 0x09, 0x06, 0x12, 0xFF}));
}

TEST_P(ViscaLinks, LostRepliesAreAskedForAgain) {
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=100"));
  ASSERT_TRUE(camera->Connect().ok());
  // A message is sent up to three times, so even two replies lost in a row leave one send that can
  // be answered.
  for (int lost : {1, 2}) {
    SCOPED_TRACE(lost);
    em.DropReplies(lost);
    const xqptz::Status moved = camera->MoveAbsolute({100.0 * lost, 10});
    ASSERT_TRUE(moved.ok()) << moved.message;
    EXPECT_EQ(em.Position().pan, 100 * lost);
    // This differs from the target of the move, so the position has to come from a fresh answer
    // and not from the move before.
    em.SetPosition(7, -7);
    em.DropReplies(1);
    xqptz::CameraPosition where;
    const xqptz::Status asked = camera->QueryPosition(where);
    ASSERT_TRUE(asked.ok()) << asked.message;
    EXPECT_EQ(where.pan, 7);
    EXPECT_EQ(where.tilt, -7);
  }
}

TEST_P(ViscaLinks, ASilentCameraIsATimeoutAfterThreeSends) {
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=40"));
  ASSERT_TRUE(camera->Connect().ok());
  em.SetSilent(true);
  // Connecting has already left messages in the emulator's record, so the sends of the move are
  // counted from here. A silent emulator still records what it receives.
  const size_t before = em.Received().size();
  const xqptz::Status moved = camera->MoveAbsolute({1, 2});
  EXPECT_EQ(moved.fault, Fault::kNetwork);
  EXPECT_NE(moved.message.find("no reply to the move after 3 tries of 40 ms"), std::string::npos) << moved.message;
  const auto received = em.Received();
  ASSERT_EQ(received.size(), before + 3);
  // Sent again as it was: the same sequence number.
  EXPECT_EQ(received[before], received[before + 1]);
  EXPECT_EQ(received[before], received[before + 2]);

  xqptz::CameraPosition where;
  EXPECT_EQ(camera->QueryPosition(where).fault, Fault::kNetwork);
  em.SetSilent(false);
  // There is no new Connect in between: the same camera object must work again after a move and an
  // inquiry that both ran out of tries.
  const xqptz::Status back = camera->MoveAbsolute({3, 4});
  EXPECT_TRUE(back.ok()) << back.message;
  EXPECT_EQ(em.Position().pan, 3);

  ViscaEmulator gone(GetParam());
  gone.SetSilent(true);
  // Connect has to fail as well when nothing answers, and not only the first move after it.
  EXPECT_EQ(Open(gone.Uri("timeout_ms=20"))->Connect().fault, Fault::kNetwork);
}

TEST_P(ViscaLinks, ErrorRepliesFailTheMoveWithTheCamerasReason) {
  struct Case {
    std::uint8_t code;
    Fault fault;
    const char* text;
  };
  // Of these codes 0x02 alone is reported as kUnsupported; the other two are kProtocol. The text
  // is looked for in the message, so that a user reads the camera's reason and not just a number.
  const Case cases[] = {{0x41, Fault::kProtocol, "not executable"},
                        {0x02, Fault::kUnsupported, "syntax error"},
                        {0x01, Fault::kProtocol, "length"}};
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=1000"));
  ASSERT_TRUE(camera->Connect().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    em.SetMoveError(c.code);
    const xqptz::Status moved = camera->MoveAbsolute({5, 5});
    EXPECT_EQ(moved.fault, c.fault);
    EXPECT_NE(moved.message.find(c.text), std::string::npos) << moved.message;
    // The two ends stay in step: the next move is taken.
    em.SetMoveError(0);
    EXPECT_TRUE(camera->MoveAbsolute({6, 6}).ok());
  }
}

TEST_P(ViscaLinks, SlowCompletionsDoNotHoldMovesBack) {
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=1000"));
  ASSERT_TRUE(camera->Connect().ok());
  // Each move holds a socket for a minute: the third finds both busy, and
  // the older moves are cancelled for it.
  em.SetCompletionDelay(std::chrono::minutes(1));
  // The first two moves fill both sockets, so the third and fourth need one freed. MoveAbsolute
  // must return on the ACK: with a completion a minute away and a timeout of one second, waiting
  // for the end of the movement would fail even the first move.
  for (int i = 1; i <= 4; ++i) {
    const xqptz::Status moved = camera->MoveAbsolute({10.0 * i, 0});
    ASSERT_TRUE(moved.ok()) << i << ": " << moved.message;
    EXPECT_EQ(em.Position().pan, 10 * i);
  }
  xqptz::CameraPosition where;
  ASSERT_TRUE(camera->QueryPosition(where).ok());
  EXPECT_EQ(where.pan, 40);
  bool cancelled = false;
  // The bytes are counted from the end because a message may or may not start with the eight-byte
  // header. A cancel of socket 1 ends in 81 21 FF either way.
  for (const Bytes& m : em.Received())
    cancelled = cancelled || (m.size() >= 3 && m[m.size() - 2] == 0x21 && m[m.size() - 3] == 0x81);
  EXPECT_TRUE(cancelled) << "socket 1 was cancelled";
}

TEST_P(ViscaLinks, LateCompletionsAreNotTakenForTheNextReply) {
  ViscaEmulator em(GetParam());
  auto camera = Open(em.Uri("timeout_ms=1000"));
  ASSERT_TRUE(camera->Connect().ok());
  // Each move's completion comes just before the reply to what follows it:
  // before the next move's ACK, before the inquiry's answer.
  em.SetCompletionsLate(true);
  // The second move turns to the other side and changes the tilt, and each round goes further out.
  // A reply matched to an earlier message would therefore show as a different position in the
  // check below.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(camera->MoveAbsolute({50.0 * i, 0}).ok()) << i;
    ASSERT_TRUE(camera->MoveAbsolute({-50.0 * i, 25.0 * i}).ok()) << i;
    xqptz::CameraPosition where;
    const xqptz::Status asked = camera->QueryPosition(where);
    ASSERT_TRUE(asked.ok()) << i << ": " << asked.message;
    EXPECT_EQ(where.pan, -50 * i);
    EXPECT_EQ(where.tilt, 25 * i);
  }
  // The mask catches a cancel of either socket, 0x21 or 0x22. Here each completion arrives before
  // a third move needs a socket, so none has to be cancelled.
  for (const Bytes& m : em.Received()) EXPECT_NE(m[m.size() - 2] & 0xF0, 0x20) << "no cancel was needed";
}

// The generator puts the link's name at the end of each test's name in place of an index.
// GoogleTest allows only letters, digits and underscores there and wants each name to be unique.
INSTANTIATE_TEST_SUITE_P(Link, ViscaLinks,
                         testing::Values(ViscaEmulator::Link::kUdpHeader, ViscaEmulator::Link::kUdpRaw,
                                         ViscaEmulator::Link::kSerial),
                         [](const testing::TestParamInfo<ViscaEmulator::Link>& info) {
                           switch (info.param) {
                             case ViscaEmulator::Link::kUdpHeader: return std::string("UdpHeader");
                             case ViscaEmulator::Link::kUdpRaw: return std::string("UdpRaw");
                             case ViscaEmulator::Link::kSerial: return std::string("Serial");
                           }
                           // An enum variable can hold a value outside its enumerators, so without
                           // this return the lambda could run off its end.
                           return std::string();
                         });

// The connect's inquiry takes number 0 and the three moves 1 to 3, so the next move leaves as 4
// while the restarted camera expects 0. The back-end sends a RESET and then the move once more,
// all within one MoveAbsolute, so the caller sees only success.
TEST(ViscaOverIp, ARestartedCameraIsResetAndTheMoveSentAgain) {
  ViscaEmulator em(ViscaEmulator::Link::kUdpHeader);
  auto camera = Open(em.Uri("timeout_ms=1000"));
  ASSERT_TRUE(camera->Connect().ok());
  EXPECT_EQ(em.Resets(), 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(camera->MoveAbsolute({1.0 + i, 0}).ok());
  em.Restart();  // its next number is 0; ours is 4
  const xqptz::Status moved = camera->MoveAbsolute({-300, 200});
  ASSERT_TRUE(moved.ok()) << moved.message;
  // The first RESET came from Connect, the second from the move that met the restarted camera.
  EXPECT_EQ(em.Resets(), 2);
  EXPECT_EQ(em.Position().pan, -300);
  // Byte 7 is the last of the eight header bytes and so the lowest byte of the big-endian sequence
  // number.
  EXPECT_EQ(em.Received().back()[7], 0) << "sent again with sequence number 0";
  xqptz::CameraPosition where;
  ASSERT_TRUE(camera->QueryPosition(where).ok());
  EXPECT_EQ(where.tilt, 200);
}

// On a serial line the chain is numbered before anything else, so that the
// URI's address is the camera's place on the chain.
TEST(ViscaSerial, TheChainIsNumberedAndClearedFirst) {
  // ownAddress is what the emulator starts with, and uriAddress is the one the back-end talks to.
  // Numbering replaces the first by camerasBefore + 1, so a camera that starts as 5 with one
  // camera ahead of it becomes 2 and no longer answers to 5. A camera that ignores broadcasts
  // keeps its own address, here 3.
  struct Case {
    const char* what;
    int ownAddress;
    int camerasBefore;
    bool ignoresBroadcasts;
    int uriAddress;
    bool answers;
  };
  const Case cases[] = {
      {"the only camera", 4, 0, false, 1, true},
      {"the second on the chain", 5, 1, false, 2, true},
      {"the second is no longer 5 once numbered", 5, 1, false, 5, false},
      {"a camera of fixed address that ignores broadcasts", 3, 0, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViscaEmulator em(ViscaEmulator::Link::kSerial, {}, c.ownAddress);
    em.SetChainPlace(c.camerasBefore, c.ignoresBroadcasts);
    const std::string uri = em.Uri();
    // A camera that answers gets the time a loaded machine may need; one that
    // never does costs only the short wait.
    const char* timeout = c.answers ? "?timeout_ms=1000&address=" : "?timeout_ms=100&address=";
    // The emulator's own query is cut off, so that this test alone sets the timeout and the
    // address. If there is no question mark, find returns npos and substr keeps the whole text.
    auto camera = Open(uri.substr(0, uri.find('?')) + timeout + std::to_string(c.uriAddress));
    const xqptz::Status connected = camera->Connect();
    EXPECT_EQ(connected.ok(), c.answers) << connected.message;
    const auto received = em.Received();
    // Two broadcasts and at least one message to the camera itself are sent even when nobody
    // answers at the address. The clear comes second in each case, also with the camera that
    // ignores broadcasts, so the address set is not repeated for want of a reaction.
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], (Bytes{0x88, 0x30, 0x01, 0xFF}));
    EXPECT_EQ(received[1], (Bytes{0x88, 0x01, 0x00, 0x01, 0xFF}));
    if (!c.answers) continue;
    ASSERT_TRUE(camera->MoveAbsolute({-20, 30}).ok());
    EXPECT_EQ(em.Position().pan, -20);
  }
}

// The speed limits are the largest values the command carries, 0x18 for pan and 0x17 for tilt,
// written in decimal. The URI itself parses in each case; it is MakeCamera that checks the values
// and gives no camera. A speed out of range is thus refused here, whereas AbsolutePanTilt would
// quietly bring it into range.
TEST(ViscaOverIp, BadParametersAreRefusedWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"visca-udp://127.0.0.1?pan_speed=25", "pan_speed must be a whole number from 1 to 24"},
      {"visca-udp://127.0.0.1?tilt_speed=0", "tilt_speed must be a whole number from 1 to 23"},
      {"visca:/dev/null?pan_speed=fast", "pan_speed must be"},
  };
  for (const auto& [text, reason] : cases) {
    xqptz::CameraUri uri;
    std::string error;
    ASSERT_TRUE(xqptz::ParseCameraUri(text, uri, error)) << error;
    EXPECT_FALSE(xqptz::MakeCamera(uri, xqptz::Secret(), error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  // A path that is no serial line: a reason, not a crash.
  const xqptz::Status notTty = Open("visca:/dev/null")->Connect();
  EXPECT_EQ(notTty.fault, Fault::kNetwork);
  EXPECT_NE(notTty.message.find("/dev/null"), std::string::npos) << notTty.message;
}

// The library's angles, through the mapping, as the camera turns: a model
// whose numbers grow right and up, and one that grows the other way.
TEST(ViscaMapping, TheCameraLooksWhereTheLibraryAims) {
  struct Case {
    const char* what;
    bool reversed;
    xqptz::KeyValues settings;
    bool matches;
  };
  const xqptz::KeyValues rightUp = {{"pan_positive", "right"},
                                    {"tilt_positive", "up"},
                                    {"pan_degrees_per_unit", "0.075"},
                                    {"tilt_degrees_per_unit", "0.075"}};
  // No directions are named here, so the ones from DefaultsFrom stay in force. The second case
  // passes only as long as those defaults are left and down.
  const xqptz::KeyValues leftDown = {{"pan_degrees_per_unit", "0.075"}, {"tilt_degrees_per_unit", "0.075"}};
  const Case cases[] = {
      {"right/up camera, right/up settings", false, rightUp, true},
      {"reversed camera, left/down settings", true, leftDown, true},
      {"reversed camera with right/up settings is caught", true, rightUp, false},
  };
  // Pans of 200 and 350 lie beyond half a turn and have to be reached the other way round: 350 is
  // 10 degrees to the left.
  const std::pair<double, double> aims[] = {{30, 10}, {200, 45}, {350, 5}, {90, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViscaEmulator em(ViscaEmulator::Link::kUdpHeader, {0.075, 0.075, c.reversed});
    auto camera = Open(em.Uri("timeout_ms=1000"));
    ASSERT_TRUE(camera->Connect().ok());
    // The order matters: the capabilities are read after Connect and give the starting values, and
    // the case's own settings then override them.
    xqptz::MappingSettings settings = xqptz::DefaultsFrom(camera->Capabilities());
    std::string error;
    ASSERT_TRUE(xqptz::ApplyMappingSettings(settings, c.settings, error)) << error;
    const xqptz::AngleMapping mapping(settings);
    bool allMatch = true;
    for (const auto& [pan, tilt] : aims) {
      ASSERT_TRUE(camera->MoveAbsolute(mapping.ToCamera(pan, tilt)).ok());
      // The aim is compared with where the emulator truly looks, because a position mapped back
      // with the same mistaken directions would still agree with it. The remainder brings the
      // difference into -180 to 180, so 350 and -10 count as equal.
      const double panError = std::fabs(std::remainder(em.TruePan() - pan, 360.0));
      // One unit is 0.075 degrees, so rounding to the nearest unit is off by at most 0.0375. A
      // tilt of 5 degrees is 66.67 units and goes as 67, which is 5.025 degrees; cutting it to 66
      // would give 4.95 and fail.
      const bool match = panError < 0.04 && std::fabs(em.TrueTilt() - tilt) < 0.04;
      allMatch = allMatch && match;
      if (!c.matches) continue;
      EXPECT_TRUE(match) << "aimed " << pan << "," << tilt << " looks " << em.TruePan() << "," << em.TrueTilt();
      xqptz::CameraPosition where;
      ASSERT_TRUE(camera->QueryPosition(where).ok());
      const xqptz::LibraryAngles back = mapping.ToLibrary(where);
      EXPECT_NEAR(std::remainder(back.pan - pan, 360.0), 0, 0.04);
      EXPECT_NEAR(back.tilt, tilt, 0.04);
    }
    // With the directions mixed up, an aim at pan 30 sends the camera to 330, which is 60 degrees
    // off. One such miss among the aims is enough, since another might match by chance.
    if (!c.matches) {
      EXPECT_FALSE(allMatch);
    }
  }
}

}  // namespace
