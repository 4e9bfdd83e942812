// onvif://: PTZ over SOAP. Connect reads the camera's clock (for the
// password digest), finds the media and PTZ services from the device
// service, picks the profile and reads its PTZ spaces; then moves are
// AbsoluteMove, or RelativeMove from the last GetStatus, or a timed
// ContinuousMove and Stop, whichever the camera offers first.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "Backends.h"
#include "HttpClient.h"
#include "OnvifSoap.h"

namespace xqptz {
namespace {

// In order of preference; ChooseMethod settles on one at each Connect.
enum class Method { kAbsolute, kRelative, kContinuous };

// The base of every request address. An https URI with port 80 goes to 443: host cam with https=1
// and port 80 gives cam:443. An IPv6 host gets its brackets back, or its colons would run into the
// port.
std::string Origin(const CameraUri& uri) {
  const bool https = Param(uri.params, "https") == "1";
  const bool v6 = uri.host.find(':') != std::string::npos;
  const int port = uri.port == 80 && https ? 443 : uri.port;
  return std::string(https ? "https" : "http") + "://" + (v6 ? "[" + uri.host + "]" : uri.host) + ":" +
         std::to_string(port);
}

// The path of a service address. The camera may name itself by an address
// that is not the one reached (NAT, a forwarded port): the service is asked
// for where the device service answered.
std::string PathOf(const std::string& xaddr) {
  const size_t scheme = xaddr.find("://");
  if (scheme == std::string::npos) return {};
  // The search starts behind "://", whose own slashes are no path. An address ending in
  // cam:8080/onvif/ptz gives /onvif/ptz, one without a path gives "/".
  const size_t slash = xaddr.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : xaddr.substr(slash);
}

// Holds what Connect learned (service addresses, profile, move method, clock offset) for the moves
// and queries that follow. Its requests block and nothing here is locked, so calls must come one
// at a time.
class OnvifCamera final : public Camera {
 public:
  OnvifCamera(const CameraUri& uri, const Secret& password) : m_uri(uri), m_password(password) {
    m_http.timeoutMs = std::atol(Param(uri.params, "timeout_ms", "3000").c_str());
    m_http.verifyPeer = Param(uri.params, "insecure") != "1";
    m_http.caFile = Param(uri.params, "ca");
    m_http.user = uri.user;
    // Points into this object, so m_password must stay in place as long as m_http is used.
    m_http.password = m_password.empty() ? nullptr : &m_password;
    m_rate = std::strtod(Param(uri.params, "continuous_rate", "1").c_str(), nullptr);
    m_origin = Origin(uri);
  }

  Status Connect() override {
    // Cleared first and set again at the very end: a Connect that fails halfway leaves moves and
    // queries refused.
    m_connected = false;
    m_caps = CameraCapabilities{};
    // Comes before any Call, since each Call stamps its token with the clock offset found here.
    if (Status s = ReadClock(); !s.ok()) return s;
    const std::string device = m_origin + m_uri.path;
    onvif::ServiceAddresses services;
    std::string reply, error;
    Status s = Call(device, onvif::GetServices(), reply);
    // The second way of asking would meet the same refusal or dead line. Other failures, or an
    // answer that lacks either service, fall through to GetCapabilities.
    if (s.fault == Fault::kAuth || s.fault == Fault::kNetwork) return s;
    if (!s.ok() || !onvif::ParseServices(reply, services, error) || services.ptz.empty() || services.media.empty()) {
      // Drops a half-filled result, so that both addresses come from the same answer.
      services = {};
      if (s = Call(device, onvif::GetCapabilities(), reply); !s.ok()) return s;
      if (!onvif::ParseCapabilities(reply, services, error)) return Status::Fail(Fault::kProtocol, error);
    }
    if (services.ptz.empty()) return Status::Fail(Fault::kUnsupported, Describe() + " has no PTZ service");
    if (services.media.empty()) return Status::Fail(Fault::kUnsupported, Describe() + " has no media service");
    m_media = m_origin + PathOf(services.media);
    m_ptz = m_origin + PathOf(services.ptz);

    if (s = Call(m_media, onvif::GetProfiles(), reply); !s.ok()) return s;
    std::vector<onvif::Profile> profiles;
    if (!onvif::ParseProfiles(reply, profiles, error)) return Status::Fail(Fault::kProtocol, error);
    const std::string wanted = Param(m_uri.params, "profile");
    // Without a profile parameter the first profile with a PTZ configuration is taken. A named one
    // is matched by token alone, and the check below tells the user if it has no PTZ.
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const onvif::Profile& p) {
      return wanted.empty() ? !p.ptzConfiguration.empty() : p.token == wanted;
    });
    if (it == profiles.end())
      return Status::Fail(Fault::kUnsupported, wanted.empty() ? Describe() + " has no profile with PTZ"
                                                              : Describe() + " has no profile '" + wanted + "'");
    if (it->ptzConfiguration.empty())
      return Status::Fail(Fault::kUnsupported, "profile '" + it->token + "' has no PTZ configuration");
    m_profile = it->token;

    if (s = Call(m_ptz, onvif::GetConfigurationOptions(it->ptzConfiguration), reply); !s.ok()) return s;
    onvif::PtzSpaces spaces;
    if (!onvif::ParseConfigurationOptions(reply, spaces, error)) return Status::Fail(Fault::kProtocol, error);
    if (!ChooseMethod(spaces)) return Status::Fail(Fault::kUnsupported, Describe() + " offers no pan/tilt moves");
    m_connected = true;
    return Status::Ok();
  }

  // Absolute moves go out as they are; the other two methods need the distance from where the
  // camera is now. With the target at pan 0.5 and the camera at 0.2, the delta is 0.3.
  Status MoveAbsolute(const CameraPosition& target) override {
    if (!m_connected) return Status::Fail(Fault::kNetwork, Describe() + " is not connected");
    std::string reply;
    if (m_method == Method::kAbsolute) return Call(m_ptz, onvif::AbsoluteMove(m_profile, target, m_space.uri), reply);
    CameraPosition now = m_lastTarget;
    if (m_method == Method::kRelative || m_haveStatus) {
      // A relative move from an unknown position would end in the wrong place, so it fails with
      // the query. A timed move goes on, from the last target if the camera did not answer.
      if (Status s = QueryPosition(now); !s.ok() && m_method == Method::kRelative) return s;
    }
    const CameraPosition delta{target.pan - now.pan, target.tilt - now.tilt};
    Status s;
    if (m_method == Method::kRelative) {
      s = Call(m_ptz, onvif::RelativeMove(m_profile, delta, m_space.uri), reply);
    } else {
      s = TimedContinuous(delta);
    }
    // A failed move leaves the old target as the starting point, as the camera may not have moved.
    if (s.ok()) m_lastTarget = target;
    return s;
  }

  Status QueryPosition(CameraPosition& out) override {
    if (!m_connected) return Status::Fail(Fault::kNetwork, Describe() + " is not connected");
    std::string reply, error;
    if (Status s = Call(m_ptz, onvif::GetStatus(m_profile), reply); !s.ok()) return s;
    // kUnsupported makes the worker stop its queries for good, whereas a failed request is merely
    // logged and asked again later.
    if (!onvif::ParseStatus(reply, out, error)) return Status::Fail(Fault::kUnsupported, error);
    return Status::Ok();
  }

  const CameraCapabilities& Capabilities() const override { return m_caps; }
  std::string Describe() const override {
    return "onvif://" + (m_uri.user.empty() ? "" : m_uri.user + "@") + m_origin.substr(m_origin.find("//") + 2);
  }

 private:
  // Sets the method, the space and the capabilities together, so that the ranges and degrees per
  // unit belong to the method chosen. False means that none of the three lists held a space.
  bool ChooseMethod(const onvif::PtzSpaces& spaces) {
    // Degrees when the camera numbers its positions so, else the generic
    // space.
    const auto pick = [](const std::vector<onvif::Space>& list, onvif::Space& out) {
      // The preferred spaces are the outer loop, so degrees win even when the camera lists them
      // after the generic space. If neither is there, the camera's first space is used.
      for (const char* uri : {onvif::kDegreesPositionSpace, onvif::kGenericPositionSpace})
        for (const onvif::Space& s : list)
          if (s.uri == uri) return out = s, true;
      if (list.empty()) return false;
      out = list.front();
      return true;
    };
    onvif::Space space;
    if (pick(spaces.absolute, space)) {
      m_method = Method::kAbsolute;
      m_caps.moveMethod = "AbsoluteMove";
    } else if (pick(spaces.relative, space)) {
      m_method = Method::kRelative;
      m_caps.moveMethod = "RelativeMove from the position of GetStatus (the camera offers no absolute moves)";
      space.x = space.y = AxisRange{-1, 1};  // the position ranges of the generic space
    } else if (pick(spaces.continuous, space)) {
      m_method = Method::kContinuous;
      m_caps.moveMethod = "timed ContinuousMove and Stop (the camera offers neither absolute nor relative moves)";
      // Keeps the speed limits for TimedContinuous before space is given position ranges.
      m_velocity = space;
      space.x = space.y = AxisRange{-1, 1};
    } else {
      return false;
    }
    m_space = space;
    m_caps.reportsPosition = true;
    m_caps.panRange = space.x;
    m_caps.tiltRange = space.y;
    // The generic space spans the camera's whole range, whatever numbers
    // bound it (-1..1, or 0..1 on some cameras): a full turn of pan and a
    // half turn of tilt until the settings say better.
    const bool degrees = space.uri == onvif::kDegreesPositionSpace;
    const double xSpan = space.x.max - space.x.min, ySpan = space.y.max - space.y.min;
    // A range of -1..1 spans 2 and gives 180 degrees per unit of pan and 90 of tilt; 0..1 gives
    // 360 and 180. An empty or reversed range counts as 1 instead of dividing by zero.
    m_caps.panDegreesPerUnit = degrees || !(xSpan > 0) ? 1.0 : 360.0 / xSpan;
    m_caps.tiltDegreesPerUnit = degrees || !(ySpan > 0) ? 1.0 : 180.0 / ySpan;
    if (m_method != Method::kAbsolute) m_space.uri.clear();  // the camera's default space of that move
    if (m_method == Method::kContinuous) m_velocity.uri = space.uri;
    return true;
  }

  // A velocity for long enough to cover delta at continuous_rate units per
  // second at full speed; at most 10 s.
  Status TimedContinuous(const CameraPosition& delta) {
    // The slower axis sets the top speed, and the longer distance the time. With rate 1, top speed
    // 1 and a delta of 0.5 and -0.25, the move lasts 0.5 s at velocities 1 and -0.5, so both axes
    // arrive together.
    const double vmax = std::min(std::fabs(m_velocity.x.max), std::fabs(m_velocity.y.max));
    const double seconds = std::min(10.0, std::max(std::fabs(delta.pan), std::fabs(delta.tilt)) / (m_rate * vmax));
    // Under 5 ms there is nothing worth sending, and the move counts as done.
    if (seconds < 0.005) return Status::Ok();
    const CameraPosition v{delta.pan / (m_rate * seconds), delta.tilt / (m_rate * seconds)};
    std::string reply;
    if (Status s = Call(m_ptz, onvif::ContinuousMove(m_profile, v, {}), reply); !s.ok()) return s;
    // Blocks the calling thread for the length of the move; the worker has released its mutex by
    // then, so targets still come in.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The camera keeps moving until told to stop, so a failed Stop fails the whole move.
    return Call(m_ptz, onvif::Stop(m_profile), reply);
  }

  // Only a camera that cannot be reached is an error here; an answer without a usable time leaves
  // the offset at 0.
  Status ReadClock() {
    std::string reply, error;
    // The clock is asked without credentials: the digest depends on it.
    const HttpReply r = m_client.Post(m_origin + m_uri.path, kContentType,
                                      onvif::Envelope(onvif::GetSystemDateAndTime(), nullptr), m_http);
    if (!r.transportOk) return Status::Fail(Fault::kNetwork, Describe() + ": " + r.error);
    std::time_t camera = 0;
    if (r.status == 200 && onvif::ParseSystemDateAndTime(r.body, camera, error)) {
      // Seconds the camera is ahead of this host: a camera 90 s behind gives -90, and Call adds
      // that to its own time.
      m_clockOffset = static_cast<long long>(camera) - static_cast<long long>(std::time(nullptr));
    } else {
      m_clockOffset = 0;  // its clock unknown: ours
    }
    return Status::Ok();
  }

  // One request; a NotAuthorized fault is tried once more after the clock
  // is read again (a camera clock that moved makes every digest stale).
  Status Call(const std::string& url, const std::string& body, std::string& reply) {
    // The token is built anew on each pass, so the second try carries a fresh nonce and the
    // corrected time. Two passes are the most there can be.
    for (int attempt = 0;; ++attempt) {
      onvif::UsernameToken token;
      token.user = m_uri.user;
      token.password = m_password.empty() || m_uri.user.empty() ? nullptr : &m_password;
      token.nonce = onvif::RandomNonce();
      token.created = onvif::IsoTime(static_cast<std::time_t>(std::time(nullptr) + m_clockOffset));
      const HttpReply r = m_client.Post(url, kContentType, onvif::Envelope(body, &token), m_http);
      if (!r.transportOk) return Status::Fail(Fault::kNetwork, Describe() + ": " + r.error);
      // The client has by now answered a digest request if it had credentials, so another pass
      // would change nothing.
      if (r.status == 401) return Refused("HTTP authentication");
      onvif::Answer answer;
      std::string error;
      // The body is read before the status is judged, because SOAP faults usually arrive with an
      // HTTP error status and their reason would be lost.
      if (!onvif::ParseAnswer(r.body, answer, error))
        return Status::Fail(Fault::kProtocol, Describe() + ": HTTP " + std::to_string(r.status) + ", " + error);
      if (answer.isFault && answer.fault.NotAuthorized()) {
        if (attempt == 0) {
          // ReadClock posts directly and not through Call, so this cannot recurse.
          if (Status s = ReadClock(); !s.ok()) return s;
          continue;
        }
        return Refused("WS-Security");
      }
      if (answer.isFault)
        return Status::Fail(Fault::kProtocol,
                            Describe() + " answered with a fault: " + answer.fault.code + " " + answer.fault.reason);
      if (r.status != 200)
        return Status::Fail(Fault::kProtocol, Describe() + " answered HTTP " + std::to_string(r.status));
      // Written on success only; after a failure reply still holds what the caller had in it.
      reply = r.body;
      return Status::Ok();
    }
  }

  // Picks the message by what is missing: the user name, the password, or neither. All give kAuth,
  // on which the worker stops instead of reconnecting.
  Status Refused(const char* how) const {
    if (m_uri.user.empty())
      return Status::Fail(Fault::kAuth, Describe() + " asks for a user name and password (" + how +
                                            "): give onvif://USER@host and XQTRACK_CAMERA_PASSWORD or --password-file");
    if (m_password.empty())
      return Status::Fail(Fault::kAuth, Describe() + " refused user '" + m_uri.user + "' (" + how +
                                            "): no password was given: --password-file or XQTRACK_CAMERA_PASSWORD");
    return Status::Fail(Fault::kAuth, Describe() + " refused user '" + m_uri.user + "' (" + how +
                                          "): wrong user name or password, or a camera clock far off");
  }

  static constexpr const char* kContentType = "application/soap+xml; charset=utf-8";

  CameraUri m_uri;
  Secret m_password;
  HttpOptions m_http;
  HttpClient m_client;
  std::string m_origin, m_media, m_ptz, m_profile;
  // Added to this host's time for each token; read at Connect and again after a NotAuthorized
  // fault.
  long long m_clockOffset = 0;
  bool m_connected = false;
  bool m_haveStatus = true;
  Method m_method = Method::kAbsolute;
  onvif::Space m_space, m_velocity;
  double m_rate = 1;
  // Target of the last relative or timed move that succeeded; absolute moves do not update it.
  CameraPosition m_lastTarget;
  CameraCapabilities m_caps;
};

}  // namespace

std::unique_ptr<Camera> MakeOnvifCamera(const CameraUri& uri, const Secret& password) {
  return std::make_unique<OnvifCamera>(uri, password);
}

}  // namespace xqptz
