/*
 * Reads a host's tracking choices, checks them, hands them to a manager, and fetches the library's
 * diagnostics of a frame. Options and mask gather in one TrackingSetup: each reader fills its part
 * only once its whole input has passed, so a failure leaves the earlier choice standing and gives
 * its reason in error. ApplyTrackingSetup then passes the setup to a channel. One table of names
 * and member pointers serves the JSON keys, the search for accepted ranges and the printed
 * summary.
 */
#include "host/TrackingSetup.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace xqhost {

// The names are the exact, case-sensitive keys of an options file, and their order here is the
// order in messages and in DescribeTrackingOptions.
const OptionField kOptionFields[15] = {
    {"noiseFactor", &XQTrackingOptions::noiseFactor},
    {"minThreshold", &XQTrackingOptions::minThreshold},
    {"backgroundMs", &XQTrackingOptions::backgroundMs},
    {"minBlocksPermille", &XQTrackingOptions::minBlocksPermille},
    {"minNeighbours", &XQTrackingOptions::minNeighbours},
    {"evidenceFrames", &XQTrackingOptions::evidenceFrames},
    {"aimCentroid", &XQTrackingOptions::aimCentroid},
    {"deadZonePermille", &XQTrackingOptions::deadZonePermille},
    {"leadFrames", &XQTrackingOptions::leadFrames},
    {"stillFrames", &XQTrackingOptions::stillFrames},
    {"settleFloorMs", &XQTrackingOptions::settleFloorMs},
    {"settleOnArrival", &XQTrackingOptions::settleOnArrival},
    {"maxLeadPermille", &XQTrackingOptions::maxLeadPermille},
    {"yieldMs", &XQTrackingOptions::yieldMs},
    {"flickerLimit", &XQTrackingOptions::flickerLimit},
};

namespace {

// Whether the library takes the options (a scratch manager, channel 0).
bool Accepted(const XQTrackingOptions& o) {
  CXQManager probe;
  return probe.SetTrackingOptions(0, &o) == 1;
}

bool ReadFile(const std::string& path, std::string& text) {
  // Binary, since text mode on Windows would alter CR LF pairs and could stop early inside the
  // pixels of a P5 mask.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The words exact and field are tried before the file system, so a file with such a name needs a
// path like ./exact. In a file, each key overrides one field of the base, which is exact unless
// "base" says otherwise.
bool ParseTrackingOptions(const std::string& choice, TrackingSetup& setup, std::string& error) {
  if (choice == "exact" || choice == "field") {
    setup.options = choice == "exact" ? XQExactTrackingOptions() : XQFieldTrackingOptions();
    setup.optionsName = choice;
    return true;
  }
  std::string text;
  if (!ReadFile(choice, text)) {
    error = "--options: '" + choice + "' is neither exact, field nor a readable file";
    return false;
  }
  // With exceptions off, a syntax error gives a discarded value, which is no object either, so the
  // one check below covers both cases.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) {
    error = choice + ": not a JSON object";
    return false;
  }
  XQTrackingOptions o = XQExactTrackingOptions();
  if (j.contains("base")) {
    const nlohmann::json& base = j["base"];
    if (!base.is_string() || (base != "exact" && base != "field")) {
      error = choice + ": \"base\" must be \"exact\" or \"field\"";
      return false;
    }
    if (base == "field") o = XQFieldTrackingOptions();
  }
  // Kept unchanged while the keys are applied to o, so that a refused value can later be tried on
  // it alone.
  const XQTrackingOptions base = o;
  for (const auto& [key, value] : j.items()) {
    if (key == "base") continue;
    const OptionField* field = nullptr;
    for (const OptionField& f : kOptionFields) {
      if (key == f.name) field = &f;
    }
    if (field == nullptr) {
      std::string names;
      for (const OptionField& f : kOptionFields) names += std::string(names.empty() ? "" : ", ") + f.name;
      error = choice + ": unknown option \"" + key + "\" (known: base, " + names + ")";
      return false;
    }
    // Refuses -1, 2.5 and "3" in quotes alike; the upper limit keeps the conversion to 32 bits
    // below from wrapping a large value into a small one.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
      error = choice + ": \"" + key + "\" must be a whole number of at least 0";
      return false;
    }
    o.*(field->member) = value.get<uint32_t>();
  }
  // The limits are the library's own and are not repeated here: it is asked about the whole set
  // first, and about single fields only to explain a refusal.
  if (!Accepted(o)) {
    // The fields that the library refuses on their own, on the base, each
    // with the range it takes (0 always, and up to the largest value it
    // takes, found by halving).
    std::string refused;
    size_t count = 0;
    for (const OptionField& f : kOptionFields) {
      XQTrackingOptions alone = base;
      const uint32_t value = o.*(f.member);
      alone.*(f.member) = value;
      if (Accepted(alone)) continue;
      uint32_t low = 0, high = value;  // low is taken, high is not
      // If 100 is the largest value taken and 150 was given, mid goes 75 (taken), 112 (refused),
      // 93 (taken) and so on until low is 100 and high 101. A refused 0 skips the loop, as low and
      // high are then equal.
      while (high - low > 1) {
        const uint32_t mid = low + (high - low) / 2;
        alone.*(f.member) = mid;
        (Accepted(alone) ? low : high) = mid;
      }
      // The search took 0 as accepted without asking. Where the library refuses it, low proves
      // nothing and the range is left out.
      alone.*(f.member) = 0;
      const std::string range = Accepted(alone) ? " (0-" + std::to_string(low) + ")" : "";
      refused += std::string(count++ == 0 ? "" : ", ") + f.name + "=" + std::to_string(value) + range;
    }
    // A count of 0 means that each value passes on the base and only the combination is refused,
    // so the message shows the whole set.
    error = count == 0 ? choice + ": a value lies outside what the library accepts (" + DescribeTrackingOptions(o) + ")"
                       : choice + ": " + refused + (count == 1 ? " lies" : " lie") + " outside what the library accepts";
    return false;
  }
  setup.options = o;
  setup.optionsName = choice;
  return true;
}

// Reduces a grey image to one cell per pixel, 1 for brighter than half the maximum and 0
// otherwise, row after row. P5 holds the pixels as bytes, P2 as decimal text.
bool ReadMaskPgm(const std::string& path, TrackingSetup& setup, std::string& error) {
  std::string text;
  if (!ReadFile(path, text)) {
    error = "--mask: cannot read '" + path + "'";
    return false;
  }
  // Header: magic, width, height, maximum, each after white space and comments.
  size_t at = 0;
  // Takes the next word and leaves at on the byte right after it, which the P5 branch relies on. A
  // # starts a comment only where a word could begin; inside a word it is an ordinary character.
  auto token = [&](std::string& out) {
    for (;;) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      if (at < text.size() && text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    out = text.substr(start, at - start);
    return !out.empty();
  };
  auto number = [&](long& out) {
    std::string t;
    // Six digits at most, so stol cannot throw for a number out of range; a sign or a letter is
    // refused as well.
    if (!token(t) || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stol(t);
    return true;
  };
  std::string magic;
  long w = 0, h = 0, maxval = 0;
  if (!token(magic) || (magic != "P5" && magic != "P2") || !number(w) || !number(h) || !number(maxval) || w <= 0 ||
      h <= 0 || maxval <= 0 || maxval > 65535 || w * h > (1L << 24)) {
    error = path + ": not a PGM image (P5 or P2) of a sensible size";
    return false;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<unsigned char> cells(n);
  if (magic == "P5") {
    // Only one byte is skipped, because a pixel value may itself look like white space.
    ++at;  // the single white-space byte before the raster
    const size_t bytes = maxval > 255 ? 2 : 1;
    if (text.size() < at + n * bytes) {
      error = path + ": the image ends before its pixels do";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at + i * bytes);
      // Two-byte samples have the high byte first: 1 and 44 make 300.
      const long v = bytes == 2 ? (p[0] << 8) | p[1] : p[0];
      // Strictly more than half: with a maximum of 255, 128 gives 1 (256 > 255) and 127 gives 0
      // (254).
      cells[i] = v * 2 > maxval ? 1 : 0;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      long v = 0;
      // Going through number allows comments between the pixels, and a word that is not a number
      // ends in the same error as a missing one.
      if (!number(v)) {
        error = path + ": the image ends before its pixels do";
        return false;
      }
      cells[i] = v * 2 > maxval ? 1 : 0;
    }
  }
  setup.mask = std::move(cells);
  setup.maskCols = static_cast<int>(w);
  setup.maskRows = static_cast<int>(h);
  setup.maskPath = path;
  return true;
}

// The options go first, so when the mask is refused the channel has already taken the new options.
bool ApplyTrackingSetup(CXQManager& manager, int channel, const TrackingSetup& setup, std::string& error) {
  if (manager.SetTrackingOptions(channel, &setup.options) != 1) {
    error = "the library refused the tracking options";
    return false;
  }
  // SetMask is called without a mask too, with null and 0 by 0, not skipped.
  const int ok = setup.mask.empty() ? manager.SetMask(channel, nullptr, 0, 0)
                                    : manager.SetMask(channel, setup.mask.data(), setup.maskCols, setup.maskRows);
  if (ok != 1) {
    error = "the library refused the mask";
    return false;
  }
  return true;
}

// Gives false as well when the diagnostics cannot be had.
bool LastFrameAimed(CXQManager& manager, int channel) {
  XQDiagnostics d{};
  d.size = sizeof d;
  return manager.GetDiagnostics(channel, &d) == 1 && d.reason == XQ_DIAG_MOVED;
}

void FrameDiagnostics::Reserve(int width, int height) {
  // One cell for each full block of 4 by 4 pixels: 320 by 240 needs 80 * 60 = 4800. A size below 0
  // counts as 0, and the map never shrinks.
  const size_t cells = static_cast<size_t>(width > 0 ? width / 4 : 0) * static_cast<size_t>(height > 0 ? height / 4 : 0);
  if (m_map.size() < cells) m_map.resize(cells);
}

bool FrameDiagnostics::Take(CXQManager& manager, int channel) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Cleared on each attempt, so that the cols and rows read after a refusal are not left over
    // from an earlier call.
    m_d = XQDiagnostics{};
    m_d.size = sizeof m_d;
    // Fetched anew each time, since the resize below can move the cells. An empty map is passed as
    // null, which never counts as valid but still lets the call report the size.
    m_d.map = m_map.empty() ? nullptr : m_map.data();
    m_d.mapCapacity = static_cast<uint32_t>(m_map.size());
    m_valid = manager.GetDiagnostics(channel, &m_d) == 1 && m_d.map != nullptr;
    if (m_valid) return true;
    // Refused for want of room (the map gives its size even then): once more with room.
    const size_t cells = static_cast<size_t>(m_d.cols) * m_d.rows;
    // With no size reported, or room enough already, the refusal had another cause and a second
    // try would not help.
    if (cells == 0 || cells <= m_map.size()) break;
    m_map.resize(cells);
  }
  m_valid = false;
  return false;
}

std::string DescribeTrackingOptions(const XQTrackingOptions& options) {
  std::ostringstream out;
  // The address comparison finds the first entry, which gets no space before it.
  for (const OptionField& f : kOptionFields) out << (&f == kOptionFields ? "" : " ") << f.name << "=" << options.*(f.member);
  return out.str();
}

}  // namespace xqhost
