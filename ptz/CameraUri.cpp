/*
 * Splits a camera URI into kind, address and parameters, and refuses unknown schemes and
 * parameters instead of ignoring them. ParseCameraUri cuts off the scheme and handles none and
 * exec itself; for the rest, a row of kKindKeys decides between a network address and a device
 * path. Both of those routes end in ParseQuery, which splits and decodes, and then CheckParams,
 * which judges the decoded text. Values stay text in the result, to be looked up with Param. After
 * a failure the output may be partly filled.
 */
#include "CameraUri.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "AngleMapping.h"

namespace xqptz {
namespace {

// A defaultPort of 0 marks a serial kind: ParseCameraUri chooses between ParseNetwork and
// ParseSerial by it.
struct KindKeys {
  CameraKind kind;
  std::string_view scheme;
  int defaultPort;
  std::array<std::string_view, 6> keys;  // parameters of this kind besides the mapping's
};

// Listing a key here makes it known, but its value is only checked if CheckParams has a branch for
// it; profile and ca, for example, pass with any text.
constexpr std::array<KindKeys, 4> kKindKeys{{
    {CameraKind::kOnvif, "onvif", 80, {"profile", "https", "insecure", "ca", "timeout_ms", "continuous_rate"}},
    {CameraKind::kViscaUdp, "visca-udp", 52381, {"variant", "address", "timeout_ms", "pan_speed", "tilt_speed", ""}},
    {CameraKind::kViscaSerial, "visca", 0, {"baud", "address", "timeout_ms", "pan_speed", "tilt_speed", ""}},
    {CameraKind::kPelcoD, "pelco-d", 0, {"baud", "address", "timeout_ms", "", "", ""}},
}};

constexpr std::array<int, 8> kBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%2Fb" becomes "a/b", while "%4" and "%zz" are refused. A plus sign stays a plus and does not
// become a space.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // The length is tested before each digit is read, so an escape cut off by the end of the text
    // counts as a bad digit.
    const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Digits only, so signs and spaces are refused. Nine digits at most fit even a 32-bit long, so
// strtol cannot overflow.
bool ParseInt(const std::string& text, long lo, long hi, long& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= lo && value <= hi;
}

// Splitting comes before decoding, so an escaped '&' or '=' is part of the data. Only the first
// '=' separates: "profile=a=b" has the value "a=b". Empty items, as in "a=1&&b=2", are skipped.
bool ParseQuery(std::string_view query, KeyValues& params, std::string& error) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string key, value;
    if (eq == std::string_view::npos || !PercentDecode(item.substr(0, eq), key) ||
        !PercentDecode(item.substr(eq + 1), value) || key.empty()) {
      error = "a URI parameter is not key=value";
      return false;
    }
    // Names are compared after decoding, so "b%61ud" and "baud" count as the same parameter.
    if (std::any_of(params.begin(), params.end(), [&](const auto& kv) { return kv.first == key; })) {
      error = "the URI parameter '" + key + "' is given twice";
      return false;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

// Checks the parameters of a kind: known keys, values in range.
bool CheckParams(const KindKeys& kk, const KeyValues& params, std::string& error) {
  for (const auto& [key, value] : params) {
    const bool own = std::find(kk.keys.begin(), kk.keys.end(), key) != kk.keys.end();
    if (!own && !IsMappingKey(key)) {
      error = "unknown parameter '" + key + "' for " + std::string(kk.scheme);
      return false;
    }
    long n = 0;
    bool good = true;
    if (key == "baud") {
      // The upper limit is the largest entry of kBauds; a faster rate needs both changed.
      good = ParseInt(value, 1, 115200, n) && std::find(kBauds.begin(), kBauds.end(), n) != kBauds.end();
    } else if (key == "address") {
      // Pelco-D takes addresses 1 to 255, the two VISCA kinds 1 to 7.
      good = kk.kind == CameraKind::kPelcoD ? ParseInt(value, 1, 255, n) : ParseInt(value, 1, 7, n);
    } else if (key == "timeout_ms") {
      good = ParseInt(value, 1, 60000, n);
    } else if (key == "https" || key == "insecure") {
      good = value == "0" || value == "1";
    } else if (key == "variant") {
      good = value == "header" || value == "raw";
    } else if (key == "continuous_rate") {
      // strtod would also take signs, exponents, "inf" and "nan", so the character test runs
      // first. An empty value or "0" then fails the comparison with zero.
      good = value.find_first_not_of("0123456789.") == std::string::npos && std::strtod(value.c_str(), nullptr) > 0;
    } else if (!own) {
      // The probe is thrown away; only the verdict counts. Each key gets a new one, so a minimum
      // above its maximum is not noticed here but in ApplyMappingSettings.
      MappingSettings probe;
      if (!ApplyMappingSetting(probe, key, value, error)) return false;
    }
    if (!good) {
      error = "bad value '" + value + "' for parameter '" + key + "'";
      return false;
    }
  }
  return true;
}

// host[:port] with an optional [v6] form; authority holds no user part.
bool ParseHostPort(std::string_view authority, int defaultPort, CameraUri& out, std::string& error) {
  // Brackets keep the colons of a v6 host apart from the one before the port. In the plain form
  // the last colon separates: "cam:8080" gives host cam and port 8080.
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      error = "unclosed '[' in the host";
      return false;
    }
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        error = "text after the ']' of the host";
        return false;
      }
      portText = rest.substr(1);
      // A colon with nothing after it must not fall back to the default port. The "x" is no
      // number, so ParseInt refuses it below.
      if (portText.empty()) portText = "x";
    }
  } else {
    const size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) portText = "x";
    }
  }
  if (out.host.empty()) {
    error = "no host in the camera URI";
    return false;
  }
  // Catches a v6 host written without brackets: cutting at the last colon leaves other colons in
  // the host.
  if (out.host.find_first_of(":[]/ ") != std::string::npos && authority.front() != '[') {
    error = "a bad character in the host";
    return false;
  }
  out.port = defaultPort;
  if (!portText.empty()) {
    long port = 0;
    if (!ParseInt(std::string(portText), 1, 65535, port)) {
      error = "the port is not a number from 1 to 65535";
      return false;
    }
    out.port = static_cast<int>(port);
  }
  return true;
}

bool ParseNetwork(const KindKeys& kk, std::string_view rest, CameraUri& out, std::string& error) {
  if (rest.substr(0, 2) != "//") {
    error = std::string(kk.scheme) + " needs //host";
    return false;
  }
  rest.remove_prefix(2);
  // The query is cut off first, then the path, then the user name. In "//cam?ca=/etc/ca.pem" the
  // slashes belong to the parameter and must not start a path.
  const size_t qmark = rest.find('?');
  const std::string_view query = qmark == std::string_view::npos ? std::string_view{} : rest.substr(qmark + 1);
  rest = rest.substr(0, qmark);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // Tested before the kind, so a password gets this message with every network scheme, and
    // before decoding, so an escaped colon may be part of a user name.
    if (userinfo.find(':') != std::string_view::npos) {
      // Said without quoting it: the text after the colon is a password.
      error = "a password may not stand in the camera URI: set XQTRACK_CAMERA_PASSWORD or use --password-file";
      return false;
    }
    if (kk.kind != CameraKind::kOnvif) {
      error = std::string(kk.scheme) + " takes no user name";
      return false;
    }
    if (!PercentDecode(userinfo, out.user) || out.user.empty()) {
      error = "a bad user name in the camera URI";
      return false;
    }
    authority = authority.substr(at + 1);
  }
  if (!ParseHostPort(authority, kk.defaultPort, out, error)) return false;
  if (kk.kind == CameraKind::kOnvif) {
    // The path keeps its leading slash and its escapes; it is not decoded.
    out.path = path.empty() || path == "/" ? "/onvif/device_service" : std::string(path);
  } else if (!path.empty() && path != "/") {
    error = std::string(kk.scheme) + " takes no path";
    return false;
  }
  // CheckParams runs only on a fully split query, and error holds the first reason met.
  return ParseQuery(query, out.params, error) && CheckParams(kk, out.params, error);
}

bool ParseSerial(const KindKeys& kk, std::string_view rest, CameraUri& out, std::string& error) {
  const size_t qmark = rest.find('?');
  // The device is everything up to the '?', taken as written without decoding escapes. It must
  // start with '/', so a relative name is refused.
  out.device = std::string(rest.substr(0, qmark));
  if (out.device.empty() || out.device.front() != '/') {
    error = std::string(kk.scheme) + " needs a device path such as /dev/ttyUSB0";
    return false;
  }
  if (qmark != std::string_view::npos && !ParseQuery(rest.substr(qmark + 1), out.params, error)) return false;
  return CheckParams(kk, out.params, error);
}

}  // namespace

// Splits like a shell but expands nothing: variables and wildcards stay plain text. Quoted and
// bare pieces that touch form one word, so a"b c"d is the single argument "ab cd".
bool SplitCommand(const std::string& text, std::vector<std::string>& argv, std::string& error) {
  argv.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
        // Within double quotes a backslash gives the next character as it is, so \n becomes the
        // letter n. Within single quotes it is an ordinary character.
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set at the opening quote, so that '' yields an empty argument although word stays empty.
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 == text.size()) {
        error = "the command ends in a backslash";
        return false;
      }
      word += text[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) argv.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) {
    error = "an unclosed quote in the command";
    return false;
  }
  if (inWord) argv.push_back(word);
  if (argv.empty()) {
    error = "exec: needs a command";
    return false;
  }
  return true;
}

bool ParseCameraUri(const std::string& text, CameraUri& out, std::string& error) {
  // Clears what an earlier call left, such as parameters, which ParseQuery appends to.
  out = CameraUri{};
  if (text == "none") {
    out.kind = CameraKind::kNone;
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    error = "a camera URI starts with onvif:, visca-udp:, visca:, pelco-d:, exec: or is none";
    return false;
  }
  const std::string_view scheme = std::string_view(text).substr(0, colon);
  const std::string_view rest = std::string_view(text).substr(colon + 1);
  // Handled before the table because the rest is a command line: '?' and '&' in it are ordinary
  // characters and no parameters are read.
  if (scheme == "exec") {
    out.kind = CameraKind::kExec;
    return SplitCommand(std::string(rest), out.argv, error);
  }
  for (const KindKeys& kk : kKindKeys) {
    if (kk.scheme != scheme) continue;
    out.kind = kk.kind;
    return kk.defaultPort ? ParseNetwork(kk, rest, out, error) : ParseSerial(kk, rest, out, error);
  }
  error = "unknown camera kind '" + std::string(scheme) + "' (onvif, visca-udp, visca, pelco-d, exec, none)";
  return false;
}

// The fallback stands in for an absent key only; a key given with an empty value returns that
// empty value. ParseQuery refuses duplicates, so the first match is the only one in its lists.
std::string Param(const KeyValues& params, const std::string& key, const std::string& fallback) {
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return fallback;
}

}  // namespace xqptz
