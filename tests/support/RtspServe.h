// A loopback RTSP server with one mount for the test programs. Every client
// gets a pipeline of its own from the launch line (payloader named pay0): one
// that left without a word (as a client does that gave up on a stalled
// stream) holds up no other. Each new pipeline is handed to `configure`
// (a "media-configure" handler) as it is made. The server is attached to the
// default main context; nullptr when it cannot listen.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

namespace xqtest {

inline GstRTSPServer* ServeOnLoopback(int port, const char* mount, const std::string& launch, GCallback configure,
                                      gpointer data) {
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, std::to_string(port).c_str());
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, FALSE);
  g_signal_connect(factory, "media-configure", configure, data);
  gst_rtsp_mount_points_add_factory(mounts, mount, factory);
  g_object_unref(mounts);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    g_object_unref(server);
    return nullptr;
  }
  return server;
}

}  // namespace xqtest
