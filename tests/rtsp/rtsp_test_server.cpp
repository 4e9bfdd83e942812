// A small RTSP server for the host program's stream tests: serves a moving
// ball (or any launch line) at rtsp://127.0.0.1:PORT/ball and prints
//   port N
//   url rtsp://127.0.0.1:N/ball
// on standard output once it listens. It can misbehave on cue, as cameras do:
//   --stall-after S  stop sending frames after S seconds, connections kept
//   --stall-for S    send frames again S seconds later (default: never)
//   --exit-after S   vanish after S seconds (the process ends, sockets close)
//   --port N         listen on N (default: a free port)
//   --launch LINE    the pipeline to serve; its payloader is named pay0 and
//                    a valve named gate before it makes the stall
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/RtspServe.h"

namespace {

constexpr const char* kBall =
    "( videotestsrc pattern=ball is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
    "valve name=gate drop-mode=transform-to-gap ! jpegenc quality=60 ! rtpjpegpay name=pay0 pt=26 )";

struct Server {
  bool stalled = false;
  std::vector<GstElement*> gates;  // the valve of every pipeline made so far
  GMainLoop* loop = nullptr;
};

void ApplyStall(Server& s) {
  for (GstElement* gate : s.gates) g_object_set(gate, "drop", s.stalled ? TRUE : FALSE, nullptr);
}

// Every new pipeline starts in the server's present state.
void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
  auto& s = *static_cast<Server*>(data);
  GstElement* bin = gst_rtsp_media_get_element(media);
  GstElement* gate = gst_bin_get_by_name(GST_BIN(bin), "gate");
  gst_object_unref(bin);
  if (gate == nullptr) return;
  s.gates.push_back(gate);
  ApplyStall(s);
}

void SetStalled(Server& s, bool stalled) {
  s.stalled = stalled;
  ApplyStall(s);
  std::printf(stalled ? "stalled\n" : "resumed\n");
  std::fflush(stdout);
}

gboolean Stall(gpointer data) {
  SetStalled(*static_cast<Server*>(data), true);
  return G_SOURCE_REMOVE;
}

gboolean Resume(gpointer data) {
  SetStalled(*static_cast<Server*>(data), false);
  return G_SOURCE_REMOVE;
}

gboolean Vanish(gpointer) {
  std::printf("exiting\n");
  std::fflush(stdout);
  std::_Exit(0);  // as a camera that loses power: no goodbye to the clients
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "rtsp_test_server: %s\nusage: rtsp_test_server [--port N] [--stall-after S] [--stall-for S] "
               "[--exit-after S] [--launch LINE]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  int port = 0;
  double stallAfter = -1, stallFor = -1, exitAfter = -1;
  std::string launch = kBall;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("a value is missing after " + arg).c_str());
    const char* value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    const bool numeric = end != value && *end == '\0' && number >= 0;
    if (arg == "--launch") launch = value;
    else if (!numeric) return Usage(("bad value for " + arg).c_str());
    else if (arg == "--port" && number <= 65535) port = static_cast<int>(number);
    else if (arg == "--stall-after") stallAfter = number;
    else if (arg == "--stall-for") stallFor = number;
    else if (arg == "--exit-after") exitAfter = number;
    else return Usage(("unknown option " + arg).c_str());
  }

  Server s;
  s.loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = xqtest::ServeOnLoopback(port, "/ball", launch, G_CALLBACK(OnMediaConfigure), &s);
  if (server == nullptr) {
    std::fprintf(stderr, "rtsp_test_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  const int bound = gst_rtsp_server_get_bound_port(server);
  std::printf("port %d\nurl rtsp://127.0.0.1:%d/ball\n", bound, bound);
  std::fflush(stdout);

  const auto ms = [](double seconds) { return static_cast<guint>(seconds * 1000); };
  if (stallAfter >= 0) {
    g_timeout_add(ms(stallAfter), Stall, &s);
    if (stallFor >= 0) g_timeout_add(ms(stallAfter + stallFor), Resume, &s);
  }
  if (exitAfter >= 0) g_timeout_add(ms(exitAfter), Vanish, &s);
  g_main_loop_run(s.loop);
  return 0;
}
