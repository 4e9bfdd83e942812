/*
 * Builds ONVIF SOAP requests as plain strings and reads values out of the cameras' XML answers. A
 * request function returns a body fragment, and Envelope wraps it, adding the password-digest
 * header when credentials are given. In the other direction each parser loads the answer into its
 * own document, walks it by local names and copies what it needs into strings and numbers, so no
 * node outlives its document. Most parsers go through Body, which turns a fault into an error
 * text; ParseAnswer instead hands the fault back as data. Nothing is remembered between calls.
 */
#include "OnvifSoap.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

namespace xqptz::onvif {
namespace {

// The request bodies and Vector rely on the prefixes bound here; dropping one leaves their
// elements with an unbound prefix. Envelope writes the closing tag.
constexpr const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\">";

// Covers both quote characters as well, so one function serves element text and quoted attribute
// values. Pass raw text only: an ampersand already part of an entity is escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// to_chars ignores the locale, so the decimal separator stays a point whatever the program has
// set. Six decimals in fixed notation: 0.5 becomes 0.500000, with no exponent for tiny values.
std::string Number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

// Points into name itself, so the result lives no longer than name does. "tt:PanTilt" gives
// "PanTilt"; a name without a colon comes back whole.
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// The type test rules out text and comment nodes, and a null node too.
bool Is(const pugi::xml_node& n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// Looks at direct children only. A null parent has no children and gives a null node again, so
// lookups can be chained and tested once at the end.
pugi::xml_node Child(const pugi::xml_node& parent, const char* local) {
  for (pugi::xml_node c : parent.children())
    if (Is(c, local)) return c;
  return {};
}

// The first element of that local name below node, depth first.
pugi::xml_node Find(const pugi::xml_node& node, const char* local) {
  // Each child is tested before its own subtree, but that subtree comes before the next sibling: a
  // deep match in an earlier branch wins over a shallow one in a later branch.
  for (pugi::xml_node c : node.children()) {
    if (Is(c, local)) return c;
    if (pugi::xml_node f = Find(c, local)) return f;
  }
  return {};
}

// A missing attribute comes back null, and its value() is an empty string, which callers use
// without a separate test.
pugi::xml_attribute Attribute(const pugi::xml_node& n, const char* local) {
  for (pugi::xml_attribute a : n.attributes())
    if (std::strcmp(LocalName(a.name()), local) == 0) return a;
  return {};
}

// Trims the white space that pretty-printed answers put around values: in " 80 \n" the first kept
// character is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters remain. A null node or pure
// white space gives an empty string.
std::string Text(const pugi::xml_node& n) {
  std::string t = n.text().get();
  const size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}

// The whole text must be a number: "1.5" passes, "1.5x" and an empty string fail. Use out only
// after true, since "1.5x" has already stored 1.5 in it.
bool ToDouble(const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  // from_chars takes a minus sign but no plus, so a leading plus is stepped over.
  if (begin != end && *begin == '+') ++begin;
  const auto r = std::from_chars(begin, end, out);
  return r.ec == std::errc() && r.ptr == end;
}

// The body of an answer, after fault and envelope checks.
bool Body(const std::string& xml, pugi::xml_document& doc, pugi::xml_node& body, std::string& error) {
  if (!doc.load_buffer(xml.data(), xml.size())) {
    error = "the camera's answer is not XML";
    return false;
  }
  // body is a handle into doc, which is why the caller supplies both and must keep doc alive while
  // it uses body.
  pugi::xml_node env = doc.document_element();
  body = Is(env, "Envelope") ? Child(env, "Body") : pugi::xml_node{};
  if (!body) {
    error = "the camera's answer is not a SOAP envelope";
    return false;
  }
  if (pugi::xml_node fault = Child(body, "Fault")) {
    error = "the camera answered with a fault: " + Text(Find(fault, "Text"));
    return false;
  }
  return true;
}

bool Range(const pugi::xml_node& n, AxisRange& r) {
  return n && ToDouble(Text(Child(n, "Min")), r.min) && ToDouble(Text(Child(n, "Max")), r.max) && r.min <= r.max;
}

// Appends to out. An entry without a URI or with an unreadable range on either axis is left out
// without an error, and the rest are kept.
void Spaces(const pugi::xml_node& spaces, const char* local, std::vector<Space>& out) {
  for (pugi::xml_node c : spaces.children()) {
    if (!Is(c, local)) continue;
    Space s;
    s.uri = Text(Child(c, "URI"));
    if (!s.uri.empty() && Range(Child(c, "XRange"), s.x) && Range(Child(c, "YRange"), s.y)) out.push_back(s);
  }
}

std::string Vector(const CameraPosition& p, const std::string& space) {
  return "<tt:PanTilt x=\"" + Number(p.pan) + "\" y=\"" + Number(p.tilt) + "\"" +
         (space.empty() ? "" : " space=\"" + Escape(space) + "\"") + "/>";
}

}  // namespace

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. A 20-byte digest needs 4 * 7 + 1 = 29; the resize below cuts it to 28.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64Decode(const std::string& text) {
  // Padded Base64 comes in groups of four characters. Empty input gives the same empty result as
  // malformed input, so a caller can't tell them apart.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(3 * text.size() / 4 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t size = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // the padding decodes as zeros
  out.resize(size);
  return out;
}

std::string IsoTime(std::time_t utc) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Accepts UTC only: a numeric offset such as +01:00 is refused. utc is written on success alone.
bool ParseIsoTime(const std::string& text, std::time_t& utc) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return false;
  // Fractions of a second are skipped, not rounded: 18:30:00.750Z reads as 18:30:00.
  if (*end == '.')
    while (*++end >= '0' && *end <= '9') {
    }
  if (*end != 'Z' || end[1] != '\0') return false;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  utc = timegm(&tm);
  return true;
}

// nonce is the raw bytes, not their Base64 form, and created must be the very string sent in the
// header, or the camera computes another digest.
std::string PasswordDigest(const std::string& nonce, const std::string& created, const Secret& password) {
  std::string input = nonce + created + password.Reveal();
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The joined input holds the password in clear text, so it is wiped as soon as the hash is
  // taken.
  WipeString(input);
  return Base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string RandomNonce() {
  std::string nonce(16, '\0');
  // An empty string signals that the generator failed; callers have to check for it before
  // building a token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) return {};
  return nonce;
}

// body goes in unchanged and must already be escaped XML. A token without a password gives the
// same envelope as no token.
std::string Envelope(const std::string& body, const UsernameToken* token) {
  std::string out = kEnvelopeOpen;
  if (token && token->password) {
    out +=
        "<s:Header><wsse:Security s:mustUnderstand=\"1\""
        " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
        " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>" +
        Escape(token->user) +
        "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        PasswordDigest(token->nonce, token->created, *token->password) +
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
        Base64(token->nonce) + "</wsse:Nonce><wsu:Created>" + token->created +
        "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
  }
  return out + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string GetSystemDateAndTime() { return "<tds:GetSystemDateAndTime/>"; }
// ParseServices reads just namespaces and addresses, so the capabilities are not requested.
std::string GetServices() { return "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"; }
std::string GetCapabilities() { return "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"; }
std::string GetProfiles() { return "<trt:GetProfiles/>"; }
// Takes the token of a PTZ configuration (Profile::ptzConfiguration), unlike the status and move
// requests, which take a profile token.
std::string GetConfigurationOptions(const std::string& token) {
  return "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>" + Escape(token) +
         "</tptz:ConfigurationToken></tptz:GetConfigurationOptions>";
}
std::string GetStatus(const std::string& token) {
  return "<tptz:GetStatus><tptz:ProfileToken>" + Escape(token) + "</tptz:ProfileToken></tptz:GetStatus>";
}
std::string AbsoluteMove(const std::string& token, const CameraPosition& p, const std::string& space) {
  return "<tptz:AbsoluteMove><tptz:ProfileToken>" + Escape(token) + "</tptz:ProfileToken><tptz:Position>" +
         Vector(p, space) + "</tptz:Position></tptz:AbsoluteMove>";
}
std::string RelativeMove(const std::string& token, const CameraPosition& d, const std::string& space) {
  return "<tptz:RelativeMove><tptz:ProfileToken>" + Escape(token) + "</tptz:ProfileToken><tptz:Translation>" +
         Vector(d, space) + "</tptz:Translation></tptz:RelativeMove>";
}
std::string ContinuousMove(const std::string& token, const CameraPosition& v, const std::string& space) {
  return "<tptz:ContinuousMove><tptz:ProfileToken>" + Escape(token) + "</tptz:ProfileToken><tptz:Velocity>" +
         Vector(v, space) + "</tptz:Velocity></tptz:ContinuousMove>";
}
// Ends pan and tilt movement and leaves zoom alone.
std::string Stop(const std::string& token) {
  return "<tptz:Stop><tptz:ProfileToken>" + Escape(token) +
         "</tptz:ProfileToken><tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>false</tptz:Zoom></tptz:Stop>";
}

// A substring search, because code holds the whole joined chain, such as "Sender/NotAuthorized".
bool SoapFault::NotAuthorized() const {
  return code.find("NotAuthorized") != std::string::npos || code.find("FailedAuthentication") != std::string::npos;
}

// A fault counts as a successful parse here, so callers must look at isFault after true. out is
// reset first and carries nothing over from an earlier answer.
bool ParseAnswer(const std::string& xml, Answer& out, std::string& error) {
  out = Answer{};
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) {
    error = "the camera's answer is not XML";
    return false;
  }
  pugi::xml_node env = doc.document_element();
  pugi::xml_node body = Is(env, "Envelope") ? Child(env, "Body") : pugi::xml_node{};
  if (!body) {
    error = "the camera's answer is not a SOAP envelope";
    return false;
  }
  if (pugi::xml_node fault = Child(body, "Fault")) {
    out.isFault = true;
    // SOAP 1.2: Code/Value, Code/Subcode/Value...; SOAP 1.1: faultcode.
    for (pugi::xml_node code = Child(fault, "Code"); code; code = Child(code, "Subcode")) {
      if (!out.fault.code.empty()) out.fault.code += '/';
      out.fault.code += LocalName(Text(Child(code, "Value")).c_str());
    }
    if (pugi::xml_node fc = Child(fault, "faultcode")) out.fault.code = LocalName(Text(fc).c_str());
    pugi::xml_node reason = Find(fault, "Text");
    if (!reason) reason = Child(fault, "faultstring");
    out.fault.reason = Text(reason);
  }
  return true;
}

bool ParseSystemDateAndTime(const std::string& xml, std::time_t& utc, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  pugi::xml_node u = Find(body, "UTCDateTime");
  pugi::xml_node date = Child(u, "Date"), time = Child(u, "Time");
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  tm.tm_year = Child(date, "Year").text().as_int() - 1900;
  tm.tm_mon = Child(date, "Month").text().as_int() - 1;
  tm.tm_mday = Child(date, "Day").text().as_int();
  tm.tm_hour = Child(time, "Hour").text().as_int();
  tm.tm_min = Child(time, "Minute").text().as_int();
  tm.tm_sec = Child(time, "Second").text().as_int();
  // as_int gives 0 for an absent element, so a missing year, month or day turns into -1900, -1 or
  // 0 and is refused here.
  if (!date || !time || tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    error = "the camera's clock answer holds no UTC date and time";
    return false;
  }
  utc = timegm(&tm);
  return true;
}

// Addresses of services not listed keep their earlier value in out, and true doesn't promise that
// either was found.
bool ParseServices(const std::string& xml, ServiceAddresses& out, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  pugi::xml_node response = Find(body, "GetServicesResponse");
  for (pugi::xml_node s : response.children()) {
    if (!Is(s, "Service")) continue;
    const std::string ns = Text(Child(s, "Namespace"));
    const std::string addr = Text(Child(s, "XAddr"));
    if (ns == "http://www.onvif.org/ver10/media/wsdl") out.media = addr;
    if (ns == "http://www.onvif.org/ver20/ptz/wsdl") out.ptz = addr;
  }
  if (!response) error = "no GetServicesResponse in the camera's answer";
  return static_cast<bool>(response);
}

bool ParseCapabilities(const std::string& xml, ServiceAddresses& out, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  pugi::xml_node caps = Find(body, "Capabilities");
  if (!caps) {
    error = "no Capabilities in the camera's answer";
    return false;
  }
  if (pugi::xml_node m = Child(caps, "Media")) out.media = Text(Child(m, "XAddr"));
  if (pugi::xml_node p = Child(caps, "PTZ")) out.ptz = Text(Child(p, "XAddr"));
  return true;
}

bool ParseProfiles(const std::string& xml, std::vector<Profile>& out, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  // Cleared only once Body has accepted the answer, so a fault leaves the caller's earlier list in
  // place.
  out.clear();
  pugi::xml_node response = Find(body, "GetProfilesResponse");
  for (pugi::xml_node p : response.children()) {
    if (!Is(p, "Profiles")) continue;
    Profile profile;
    profile.token = Attribute(p, "token").value();
    profile.name = Text(Child(p, "Name"));
    // A profile without a PTZConfiguration yields a null node, then a null attribute, and so the
    // empty string that marks it.
    profile.ptzConfiguration = Attribute(Child(p, "PTZConfiguration"), "token").value();
    out.push_back(profile);
  }
  if (!response) error = "no GetProfilesResponse in the camera's answer";
  return static_cast<bool>(response);
}

bool ParseConfigurationOptions(const std::string& xml, PtzSpaces& out, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  out = PtzSpaces{};
  // Find on a null node gives null, so one test covers both levels. A true result may still leave
  // some of the lists empty.
  pugi::xml_node spaces = Find(Find(body, "PTZConfigurationOptions"), "Spaces");
  if (!spaces) {
    error = "no PTZ spaces in the camera's configuration options";
    return false;
  }
  Spaces(spaces, "AbsolutePanTiltPositionSpace", out.absolute);
  Spaces(spaces, "RelativePanTiltTranslationSpace", out.relative);
  Spaces(spaces, "ContinuousPanTiltVelocitySpace", out.continuous);
  return true;
}

bool ParseStatus(const std::string& xml, CameraPosition& out, std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node body;
  if (!Body(xml, doc, body, error)) return false;
  // Narrowed to Position first, because the status can hold another PanTilt under MoveStatus that
  // carries no coordinates.
  pugi::xml_node pt = Find(Find(Find(body, "PTZStatus"), "Position"), "PanTilt");
  if (!pt || !ToDouble(Attribute(pt, "x").value(), out.pan) || !ToDouble(Attribute(pt, "y").value(), out.tilt)) {
    error = "the camera's status holds no pan/tilt position";
    return false;
  }
  return true;
}

}  // namespace xqptz::onvif
