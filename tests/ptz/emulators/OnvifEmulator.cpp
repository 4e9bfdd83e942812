/*
 * Plays an ONVIF pan/tilt camera that answers SOAP requests over the loopback HTTP server. Handle
 * parses and records a request, applies the configured misbehaviour and authentication, then picks
 * the answer by the name of the first element in the SOAP body. No thread moves the camera:
 * Position computes where it is when asked, from either a constant velocity or the slew model.
 * Motion state, switches, the request log and used nonces are shared between server threads and
 * the test under m_mutex.
 */
#include "OnvifEmulator.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pugixml.hpp>

namespace xqemu {
namespace {

// Strips the namespace prefix, so "tptz:Stop" gives "Stop" whatever prefix a client chose. The
// result points into the argument and lives no longer than it.
const char* Local(const char* name) {
  const char* c = std::strrchr(name, ':');
  return c ? c + 1 : name;
}

// Searches depth first, trying an element before its descendants, and returns the first match. A
// missing element gives a null node, which has no children, so nested calls of Find need no checks
// between them.
pugi::xml_node Find(pugi::xml_node n, const char* local) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_element && std::strcmp(Local(c.name()), local) == 0) return c;
    if (pugi::xml_node f = Find(c, local)) return f;
  }
  return {};
}

std::string Attr(pugi::xml_node n, const char* local) {
  for (pugi::xml_attribute a : n.attributes())
    if (std::strcmp(Local(a.name()), local) == 0) return a.value();
  return {};
}

// Returns the raw digest bytes: 16 for MD5, 20 for SHA-1. Callers apply Hex or Base64 as their
// scheme requires.
std::string Digest(const EVP_MD* md, const std::string& in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift within 0 to 15; a negative char would index before the
  // table. Byte 0xA7 becomes "a7".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Base64(const std::string& in) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes. A
  // 20-byte SHA-1 needs 4 * 7 + 1 = 29, and the resize to the returned 28 drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(in.data()),
                                                 static_cast<int>(in.size()))));
  return out;
}

// Gives an empty string for input that is empty, not a multiple of four long or not decodable; the
// caller treats an empty nonce as a refusal.
std::string Unbase64(const std::string& in) {
  if (in.empty() || in.size() % 4) return {};
  std::string out(in.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 16-byte nonce arrives as 24 characters
  // ending in "==", decodes to 18, and loses one byte per sign to get back to 16.
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

// Digest key="value", key=value, ... of an Authorization header.
std::map<std::string, std::string> DigestFields(const std::string& header) {
  std::map<std::string, std::string> f;
  // Another scheme or an absent header yields an empty map, which then fails the comparison in
  // Handle.
  if (header.rfind("Digest ", 0) != 0) return f;
  size_t i = 7;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    const size_t eq = header.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = header.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    // Quoted values are read up to the closing quote, because they may contain commas.
    if (i < header.size() && header[i] == '"') {
      const size_t close = header.find('"', i + 1);
      // Without a closing quote the length wraps to a huge number and substr takes the rest of the
      // header.
      value = header.substr(i + 1, close - i - 1);
      i = close == std::string::npos ? header.size() : close + 1;
    } else {
      const size_t comma = header.find(',', i);
      value = header.substr(i, comma - i);
      i = comma == std::string::npos ? header.size() : comma;
    }
    f[key] = value;
  }
  return f;
}

// Declares the prefixes used by the reply fragments below. A fragment with a new prefix needs its
// declaration here, or clients that resolve namespaces reject the reply.
constexpr const char* kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\" xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><env:Body>";
constexpr const char* kClose = "</env:Body></env:Envelope>";
constexpr const char* kGeneric = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/";

// The body is inserted as it stands, so callers must pass well-formed, already escaped XML.
HttpResponse Soap(const std::string& body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/soap+xml; charset=utf-8");
  r.body = kOpen + body + kClose;
  return r;
}

// Refusals of the request use status 400 by default; callers pass 500 for actions that are not
// supported and during shutdown.
HttpResponse Fault(const char* subcode, const char* reason, int status = 400) {
  return Soap(std::string("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>") +
                  subcode + "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
                  "</env:Text></env:Reason></env:Fault>",
              status);
}

// Writes the same limits for both axes.
std::string Range(double lo, double hi) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "<tt:XRange><tt:Min>%g</tt:Min><tt:Max>%g</tt:Max></tt:XRange>"
                "<tt:YRange><tt:Min>%g</tt:Min><tt:Max>%g</tt:Max></tt:YRange>", lo, hi, lo, hi);
  return buf;
}

std::string Space(const char* element, const char* uri) {
  return std::string("<tt:") + element + "><tt:URI>" + kGeneric + uri + "</tt:URI>" + Range(-1, 1) + "</tt:" +
         element + ">";
}

double Clamp1(double v) { return std::clamp(v, -1.0, 1.0); }

}  // namespace

// The server's handler captures this, so the object must stay where it is. The HTTP digest nonce
// is drawn here and not renewed by Restart, so a client may go on using it afterwards.
OnvifEmulator::OnvifEmulator(OnvifSwitches switches)
    : m_switches(std::move(switches)), m_since(std::chrono::steady_clock::now()),
      m_server([this](const HttpRequest& r) { return Handle(r); }) {
  unsigned char n[16];
  RAND_bytes(n, sizeof n);
  m_httpNonce = Hex(std::string(reinterpret_cast<char*>(n), sizeof n));
}

// The flag is set under the lock and then announced, so a GetStatus sitting in its delay wakes at
// once. The lock has to be released before the server stops: that call joins the workers, and a
// worker may need the lock to finish.
void OnvifEmulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_server.Stop();
}

// Behaves like a power cycle on the same port, so the client's address stays valid. Position,
// velocity and used nonces are reset, while the switches and the request log are kept. Returns
// false if the port cannot be bound again.
bool OnvifEmulator::Restart() {
  const int port = Port();
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Left set, it would make GetStatus answer with the shutdown fault.
    m_stopping = false;
    m_x = m_y = m_vx = m_vy = 0;
    m_slew.Set(0, 0);
    m_nonces.clear();
  }
  return Start(port);
}

std::string OnvifEmulator::DeviceUrl() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/onvif/device_service";
}

// The caller must hold m_mutex. A non-zero velocity takes precedence over the slew model, which is
// why the moves below clear the velocity before they command a slew.
void OnvifEmulator::Position(double& x, double& y) {
  const auto now = std::chrono::steady_clock::now();
  if (m_vx != 0 || m_vy != 0) {
    const double t = std::chrono::duration<double>(now - m_since).count();
    // From 0.2 with velocity 0.5 and rate 0.4, two seconds give 0.2 + 0.5 * 0.4 * 2 = 0.6. The
    // clamp holds the camera at its end stop however long the move runs.
    x = Clamp1(m_x + m_vx * m_switches.continuousRate * t);
    y = Clamp1(m_y + m_vy * m_switches.continuousRate * t);
    return;
  }
  // Converts degrees per second to units per second: 90 degrees per second at 180 degrees per unit
  // is 0.5. Doing this at each query applies the current switches.
  m_slew.Configure({m_switches.panDegreesPerSecond / PanDegreesPerUnit(),
                    m_switches.tiltDegreesPerSecond / TiltDegreesPerUnit(), m_switches.moveLatencyMs});
  m_slew.At(now, x, y);
}

// Jumps there without travel. Clearing the velocity makes Position read the slew, which is set to
// the same point. The values are not clamped.
void OnvifEmulator::SetPosition(double x, double y) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_x = x;
  m_y = y;
  m_vx = m_vy = 0;
  m_slew.Set(x, y);
}

// Gives the physical direction in degrees to the left, from 0 up to but not including 360. At 180
// degrees per unit, x = 0.5 is 90 to the right and gives 270, while x = -0.5 gives 450 mod 360 =
// 90.
double OnvifEmulator::TruePanLeft() {
  std::lock_guard<std::mutex> lock(m_mutex);
  double x, y;
  Position(x, y);
  const double right = (m_switches.reversedPan ? -x : x) * PanDegreesPerUnit();
  const double left = std::fmod(360.0 - right, 360.0);
  // fmod keeps the sign of its first argument, so a right angle above 360 comes out negative: 400
  // gives -40, then 320.
  return left < 0 ? left + 360.0 : left;
}

double OnvifEmulator::TrueTiltDown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  double x, y;
  Position(x, y);
  // Positive y points up, so the sign flips: at 90 degrees per unit, y = 0.5 gives -45. The
  // reversed switch flips it once more.
  return -(m_switches.reversedTilt ? -y : y) * TiltDegreesPerUnit();
}

// Returns a copy, since server threads go on appending to the list.
std::vector<OnvifSeen> OnvifEmulator::Seen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_seen;
}

// Leaves out dropped and refused requests. Authorized ones count even if their action then ends in
// a fault.
int OnvifEmulator::Count(const std::string& action) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count_if(m_seen.begin(), m_seen.end(),
                                        [&](const OnvifSeen& s) { return s.action == action && s.authorized; }));
}

// Holds the lock for the whole request, so requests are handled one at a time; the delay in
// GetStatus is the exception.
HttpResponse OnvifEmulator::Handle(const HttpRequest& req) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const OnvifSwitches& sw = m_switches;
  pugi::xml_document doc;
  doc.load_buffer(req.body.data(), req.body.size());
  const pugi::xml_node body = Find(doc, "Body");
  const pugi::xml_node call = body.first_child();
  // Recorded before any check, so dropped and refused requests also appear in the log, marked as
  // not authorized.
  OnvifSeen seen{call ? Local(call.name()) : "", req.headers.count("authorization") > 0, false, {}};
  for (const auto& [k, v] : req.headers) seen.raw += k + ": " + v + "\n";
  seen.raw += req.body;
  m_seen.push_back(seen);
  // Points into the vector, so another request's push_back may invalidate it. It holds while the
  // lock is held and must not be used after the wait in GetStatus, which releases the lock.
  OnvifSeen& record = m_seen.back();

  // Comes before authentication, so a request that would have been challenged also uses up one
  // drop.
  if (sw.dropReplies > 0) {
    --m_switches.dropReplies;
    HttpResponse r;
    r.drop = true;
    return r;
  }
  // The camera's clock may run ahead or behind. Token freshness and the reported times use it
  // alike, so a client has to allow for the offset.
  const auto cameraNow = [&] { return std::time(nullptr) + sw.clockOffsetSeconds; };
  if (!sw.password.empty() && sw.httpDigest) {
    // Works on a map of its own, where operator[] supplies an empty string for a missing field;
    // that field then simply fails to match.
    auto f = DigestFields(req.headers.count("authorization") ? req.headers.at("authorization") : "");
    // The realm in this hash has to equal the one in the challenge below, or no client could
    // compute a matching response.
    const std::string ha1 = Hex(Digest(EVP_md5(), sw.user + ":xqcam:" + sw.password));
    const std::string ha2 = Hex(Digest(EVP_md5(), req.method + ":" + f["uri"]));
    const std::string expect =
        Hex(Digest(EVP_md5(), ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" + f["qop"] + ":" + ha2));
    if (f["username"] != sw.user || f["nonce"] != m_httpNonce || f["uri"] != req.target || f["qop"] != "auth" ||
        f["response"] != expect) {
      HttpResponse r;
      // A first request without credentials also ends here; the client takes the nonce from this
      // challenge and repeats the request.
      r.status = 401;
      r.headers.emplace_back("WWW-Authenticate",
                             "Digest realm=\"xqcam\", qop=\"auth\", algorithm=MD5, nonce=\"" + m_httpNonce + "\"");
      return r;
    }
  }
  // Also catches a body that could not be parsed, since no Body element is found then.
  if (req.method != "POST" || !body) return Fault("ter:InvalidArgVal", "not a SOAP request");
  const std::string action = record.action;
  // The time query is exempt so that a client can learn the camera's clock before it builds a
  // token. With both digest switches on, a request has to pass both checks.
  if (!sw.password.empty() && sw.wsDigest && action != "GetSystemDateAndTime") {
    const pugi::xml_node token = Find(doc, "UsernameToken");
    const pugi::xml_node password = Find(token, "Password");
    // The password digest covers the decoded nonce bytes, not their Base64 text.
    const std::string nonce = Unbase64(Find(token, "Nonce").text().get());
    const std::string created = Find(token, "Created").text().get();
    std::tm tm{};
    const char* end = strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    // Allows five seconds either way on the camera's clock. With an offset of 60, a token stamped
    // with the client's uncorrected time is refused.
    const bool fresh = end && std::labs(static_cast<long>(timegm(&tm) - cameraNow())) <= 5;
    const std::string type = Attr(password, "Type");
    const bool digestType = type.size() > 15 && type.substr(type.size() - 15) == "#PasswordDigest";
    const std::string expect = Base64(Digest(EVP_sha1(), nonce + created + sw.password));
    // The digest covers the creation time exactly as sent. A nonce accepted before is refused, so
    // the client needs a new one for each request.
    if (!token || Find(token, "Username").text().get() != sw.user || !digestType || nonce.empty() || !fresh ||
        m_nonces.count(nonce) || password.text().get() != expect)
      return Fault("ter:NotAuthorized", "Sender not Authorized");
    // Stored only once the token has passed, so a refused attempt does not use up its nonce.
    m_nonces.insert(nonce);
  }
  record.authorized = true;
  // Actions are dispatched by name and not by path, so the service addresses built from this all
  // lead to the same code.
  const std::string base = "http://127.0.0.1:" + std::to_string(Port()) + "/onvif/";

  if (action == "GetSystemDateAndTime") {
    std::time_t now = cameraNow();
    std::tm t{};
    gmtime_r(&now, &t);
    char buf[512];
    // tm counts years from 1900 and months from 0, hence the two corrections.
    std::snprintf(buf, sizeof buf,
                  "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
                  "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
                  "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
                  "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
                  "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
                  t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return Soap(buf);
  }
  if (action == "GetServices") {
    std::string s = "<tds:GetServicesResponse>";
    for (const auto& [ns, path] : {std::pair{"http://www.onvif.org/ver10/device/wsdl", "device_service"},
                                   std::pair{"http://www.onvif.org/ver10/media/wsdl", "media_service"},
                                   std::pair{"http://www.onvif.org/ver20/ptz/wsdl", "ptz_service"}})
      s += std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + base + path +
           "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>";
    return Soap(s + "</tds:GetServicesResponse>");
  }
  if (action == "GetCapabilities") {
    return Soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" + base +
                "device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>" + base +
                "media_service</tt:XAddr></tt:Media><tt:PTZ><tt:XAddr>" + base +
                "ptz_service</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>");
  }
  if (action == "GetDeviceInformation") {
    return Soap("<tds:GetDeviceInformationResponse><tds:Manufacturer>xqtrack</tds:Manufacturer><tds:Model>emulator"
                "</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>0001</tds:SerialNumber>"
                "<tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>");
  }
  if (action == "GetProfiles" || action == "GetProfile") {
    std::string s = "<trt:" + action + "Response>";
    for (const char* token : {"profile_main", "profile_sub"}) {
      // An unknown token matches neither profile and yields an empty response, not a fault.
      if (action == "GetProfile" && Find(call, "ProfileToken").text().get() != std::string(token)) continue;
      s += std::string("<trt:") + (action == "GetProfile" ? "Profile" : "Profiles") + " token=\"" + token +
           "\" fixed=\"true\"><tt:Name>" + token + "</tt:Name>"
           "<tt:VideoSourceConfiguration token=\"vsc\"><tt:Name>vsc</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:SourceToken>vs</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
           "</tt:VideoSourceConfiguration>"
           "<tt:VideoEncoderConfiguration token=\"vec\"><tt:Name>vec</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
           "</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
           "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4000</tt:BitrateLimit></tt:RateControl>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>"
           "<tt:PTZConfiguration token=\"ptz_config\"><tt:Name>ptz</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:NodeToken>ptz_node</tt:NodeToken>" +
           (sw.noAbsolute ? "" : std::string("<tt:DefaultAbsolutePantTiltPositionSpace>") + kGeneric +
                                     "PositionGenericSpace</tt:DefaultAbsolutePantTiltPositionSpace>") +
           "</tt:PTZConfiguration></trt:" + (action == "GetProfile" ? "Profile" : "Profiles") + ">";
    }
    return Soap(s + "</trt:" + action + "Response>");
  }
  if (action == "GetVideoSources") {
    return Soap("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs\"><tt:Framerate>25</tt:Framerate>"
                "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
                "</trt:VideoSources></trt:GetVideoSourcesResponse>");
  }
  if (action == "GetConfigurationOptions") {
    std::string spaces;
    // The announced spaces follow the same switches that make the move actions refuse. The unit
    // range alters just the announcement here; moves are clamped to -1 to 1 either way.
    if (!sw.noAbsolute)
      spaces += sw.unitRange ? std::string("<tt:AbsolutePanTiltPositionSpace><tt:URI>") + kGeneric +
                                   "PositionGenericSpace</tt:URI>" + Range(0, 1) + "</tt:AbsolutePanTiltPositionSpace>"
                             : Space("AbsolutePanTiltPositionSpace", "PositionGenericSpace");
    if (!sw.noRelative) spaces += Space("RelativePanTiltTranslationSpace", "TranslationGenericSpace");
    spaces += Space("ContinuousPanTiltVelocitySpace", "VelocityGenericSpace");
    return Soap("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>" + spaces +
                "</tt:Spaces><tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT60S</tt:Max></tt:PTZTimeout>"
                "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>");
  }
  // The NAN default makes a missing coordinate fail the finite check, so it is not mistaken for 0.
  // On failure x and y may hold NAN and must not be used.
  const auto vector = [&](const char* element, double& x, double& y) {
    const pugi::xml_node pt = Find(Find(call, element), "PanTilt");
    x = pt.attribute("x").as_double(NAN);
    y = pt.attribute("y").as_double(NAN);
    return pt && std::isfinite(x) && std::isfinite(y);
  };
  // Turns the present position into the new starting point. Position has to run before m_since is
  // reset, as it needs the old start time.
  const auto settle = [&] {
    double x, y;
    Position(x, y);
    m_x = x;
    m_y = y;
    m_since = std::chrono::steady_clock::now();
    m_slew.Set(x, y);  // a move under way ends where it is
  };
  double x, y;
  if (action == "AbsoluteMove") {
    if (sw.noAbsolute) return Fault("ter:ActionNotSupported", "no absolute moves", 500);
    if (!vector("Position", x, y)) return Fault("ter:InvalidArgVal", "no position");
    if (m_vx != 0 || m_vy != 0) settle();  // a continuous move ends; a move under way runs on
    // Cleared after settle, which still needs the velocity to work out where the camera has got
    // to.
    m_vx = m_vy = 0;
    m_slew.Command(Clamp1(x), Clamp1(y), std::chrono::steady_clock::now());
    return Soap("<tptz:AbsoluteMoveResponse/>");
  }
  if (action == "RelativeMove") {
    if (sw.noRelative) return Fault("ter:ActionNotSupported", "no relative moves", 500);
    if (!vector("Translation", x, y)) return Fault("ter:InvalidArgVal", "no translation");
    if (m_vx != 0 || m_vy != 0) settle();
    m_vx = m_vy = 0;
    double atX, atY;
    // The translation counts from where the camera is now, not from the target of a move under
    // way: at 0.3 on the way to 0.8, a step of 0.1 leads to 0.4.
    Position(atX, atY);
    m_slew.Command(Clamp1(atX + x), Clamp1(atY + y), std::chrono::steady_clock::now());
    return Soap("<tptz:RelativeMoveResponse/>");
  }
  if (action == "ContinuousMove") {
    if (!vector("Velocity", x, y)) return Fault("ter:InvalidArgVal", "no velocity");
    // Without this, the new velocity would be applied to the time already elapsed and the camera
    // would jump.
    settle();
    m_vx = Clamp1(x);
    m_vy = Clamp1(y);
    return Soap("<tptz:ContinuousMoveResponse/>");
  }
  if (action == "Stop") {
    // Also halts an absolute or relative move, because settle sets the slew to the current point.
    settle();
    m_vx = m_vy = 0;
    return Soap("<tptz:StopResponse/>");
  }
  if (action == "GetStatus") {
    // The wait releases the lock, so moves can be handled during the delay. The position is read
    // afterwards and includes them. Stop ends the wait early.
    if (sw.statusDelayMs > 0)
      m_wake.wait_for(lock, std::chrono::milliseconds(sw.statusDelayMs), [&] { return m_stopping; });
    if (m_stopping) return Fault("ter:Action", "shutting down", 500);
    Position(x, y);
    char buf[512];
    std::time_t now = cameraNow();
    std::snprintf(buf, sizeof buf, "<tt:Position><tt:PanTilt x=\"%.6f\" y=\"%.6f\" space=\"%sPositionGenericSpace\"/>"
                  "</tt:Position>", x, y, kGeneric);
    // Reflects the velocity alone: a slew in progress reports IDLE, and a continuous move held at
    // its end stop reports MOVING.
    const bool moving = m_vx != 0 || m_vy != 0;
    // With noStatus the position is left out, but the move status and time are still sent.
    return Soap("<tptz:GetStatusResponse><tptz:PTZStatus>" + std::string(sw.noStatus ? "" : buf) +
                "<tt:MoveStatus><tt:PanTilt>" + (moving ? "MOVING" : "IDLE") +
                "</tt:PanTilt></tt:MoveStatus><tt:UtcTime>" + [&] {
                  char t[32];
                  std::tm tm{};
                  gmtime_r(&now, &tm);
                  std::strftime(t, sizeof t, "%Y-%m-%dT%H:%M:%SZ", &tm);
                  return std::string(t);
                }() + "</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>");
  }
  return Fault("ter:ActionNotSupported", "not emulated", 500);
}

}  // namespace xqemu
