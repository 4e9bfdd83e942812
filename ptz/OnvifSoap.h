// ONVIF SOAP: the requests the camera back-end sends (with the WS-Security
// UsernameToken password digest) and the parsing of the answers it reads.
// Elements are matched by their local names, whatever prefix a camera binds
// to the namespaces.
#ifndef XQTRACK_PTZ_ONVIFSOAP_H
#define XQTRACK_PTZ_ONVIFSOAP_H

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Camera.h"
#include "Secret.h"

namespace xqptz::onvif {

std::string Base64(const std::string& bytes);
std::string Base64Decode(const std::string& text);  // empty on bad input
std::string IsoTime(std::time_t utc);               // 2026-12-23T18:30:00Z
bool ParseIsoTime(const std::string& text, std::time_t& utc);
// Base64(SHA-1(nonce + created + password)).
std::string PasswordDigest(const std::string& nonce, const std::string& created, const Secret& password);
std::string RandomNonce();  // 16 bytes from OpenSSL's generator

struct UsernameToken {
  std::string user;
  const Secret* password = nullptr;
  std::string nonce;    // raw bytes
  std::string created;  // IsoTime of the camera's clock
};

// A SOAP 1.2 envelope around body; the security header when token is given.
std::string Envelope(const std::string& body, const UsernameToken* token);

// The request bodies.
std::string GetSystemDateAndTime();
std::string GetServices();
std::string GetCapabilities();
std::string GetProfiles();
std::string GetConfigurationOptions(const std::string& configurationToken);
std::string GetStatus(const std::string& profileToken);
std::string AbsoluteMove(const std::string& profileToken, const CameraPosition& p, const std::string& space);
std::string RelativeMove(const std::string& profileToken, const CameraPosition& d, const std::string& space);
std::string ContinuousMove(const std::string& profileToken, const CameraPosition& v, const std::string& space);
std::string Stop(const std::string& profileToken);

struct SoapFault {
  std::string code;    // the codes and subcodes, local names, '/'-joined
  std::string reason;
  bool NotAuthorized() const;
};

// Parses an answer: false with error for text that is no SOAP envelope; a
// fault fills fault (and gives true).
struct Answer {
  bool isFault = false;
  SoapFault fault;
};

bool ParseAnswer(const std::string& xml, Answer& out, std::string& error);

bool ParseSystemDateAndTime(const std::string& xml, std::time_t& utc, std::string& error);

struct ServiceAddresses {
  std::string media;
  std::string ptz;
};
bool ParseServices(const std::string& xml, ServiceAddresses& out, std::string& error);
bool ParseCapabilities(const std::string& xml, ServiceAddresses& out, std::string& error);

struct Profile {
  std::string token;
  std::string name;
  std::string ptzConfiguration;  // empty: the profile has no PTZ
};
bool ParseProfiles(const std::string& xml, std::vector<Profile>& out, std::string& error);

struct Space {
  std::string uri;
  AxisRange x, y;
};
struct PtzSpaces {
  std::vector<Space> absolute;    // AbsolutePanTiltPositionSpace
  std::vector<Space> relative;    // RelativePanTiltTranslationSpace
  std::vector<Space> continuous;  // ContinuousPanTiltVelocitySpace
};
bool ParseConfigurationOptions(const std::string& xml, PtzSpaces& out, std::string& error);

// The pan/tilt of a GetStatus answer; false when it holds none.
bool ParseStatus(const std::string& xml, CameraPosition& out, std::string& error);

inline constexpr const char* kGenericPositionSpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
inline constexpr const char* kDegreesPositionSpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees";

}  // namespace xqptz::onvif

#endif
