/*
 * Turns the words of a configuration record into text or JSON and back, guided by each field's
 * kind and limits in xq::kRecordFields. ParseText and ParseJson pick a parser by kind and end in
 * Accept or Refuse, so a caller gets either a word to store or a message that starts with the
 * field's name. SettableValue and JsonValue go the other way, and ShowValue only changes how
 * unusual flags look. IneffectiveSettings runs after a change, on the whole record, and warns
 * without refusing. No state is kept between calls.
 */
#include "config_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace xqtool {
namespace {

using xq::FieldKind;
using xq::RecordField;

Checked Accept(uint32_t value) { return {true, value, {}}; }
// The value is 0 here, which is also a valid word, so callers must test ok and not the value.
Checked Refuse(const RecordField& f, const std::string& why) { return {false, 0, std::string(f.name) + ": " + why}; }

std::string RangeText(int64_t lo, int64_t hi) {
  if (lo == hi) return std::to_string(lo);
  // A negative lower bound is joined with "to", since "-90-90" would be hard to read: -90 and 90
  // give "-90 to 90", 0 and 359 give "0-359".
  return std::to_string(lo) + (lo < 0 ? " to " : "-") + std::to_string(hi);
}

// The values a field takes under the checks: its range by meaning, or its
// stored type's.
struct Range {
  // 64 bits, so that the limits of both int32 and uint32 fit without wrapping.
  int64_t lo, hi;
};
// Host and flag fields keep their table limits under both checks. Windows are not looked up here:
// ParseWindow checks each of their parts itself.
Range RangeOf(const RecordField& f, Checks checks) {
  if (checks == Checks::kMeaning || f.kind == FieldKind::kHost || f.kind == FieldKind::kFlag) return {f.lo, f.hi};
  if (f.kind == FieldKind::kUnsigned) return {0, xq::kUint32Max};
  return {xq::kInt32Min, xq::kInt32Max};
}

std::string Expected(const RecordField& f, Checks checks) {
  const Range r = RangeOf(f, checks);
  return std::string(checks == Checks::kMeaning ? f.what : "a whole number") + " " + RangeText(r.lo, r.hi);
}

// A whole decimal number, optionally negative, that fits 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters are refused through end ("12x"), and a number beyond 64 bits through ec.
  // from_chars takes no leading space or plus sign, so " 5" and "+5" fail too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The text as the user wrote it, in single quotes. Built by appending: GCC 12
// at -O3 takes "'" + std::string(...) for an overlapping copy (-Wrestrict).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

Checked CheckNumber(const RecordField& f, int64_t v, Checks checks) {
  const Range r = RangeOf(f, checks);
  // A negative value is stored as its 32-bit two's complement: -1 becomes 0xFFFFFFFF, which
  // SettableValue casts back to -1. This loses nothing as long as the range lies within int32 or
  // uint32.
  if (v >= r.lo && v <= r.hi) return Accept(static_cast<uint32_t>(v));
  std::string why = std::to_string(v) + " is not " + Expected(f, checks);
  // The table's reasons explain limits by meaning, so they are left out when only the stored type
  // is checked. Either one may be null.
  const char* reason = checks == Checks::kMeaning ? (v < r.lo ? f.belowWhy : f.aboveWhy) : nullptr;
  if (reason != nullptr) why += "; " + std::string(reason);
  return Refuse(f, why);
}

Checked ParseNumber(const RecordField& f, std::string_view text, Checks checks) {
  if (const auto v = ParseInteger(text)) return CheckNumber(f, *v, checks);
  return Refuse(f, Quoted(text) + " is not " + Expected(f, checks));
}

Checked ParseFlag(const RecordField& f, std::string_view text) {
  // The words are matched exactly, so "On" is refused.
  if (text == "on" || text == "true" || text == "yes") return Accept(1);
  if (text == "off" || text == "false" || text == "no") return Accept(0);
  // The number is kept as given and not reduced to 1, so a flag holding 5 survives being printed
  // and set again.
  if (const auto v = ParseInteger(text); v && *v >= f.lo && *v <= f.hi) return Accept(static_cast<uint32_t>(*v));
  return Refuse(f, Quoted(text) + " is not on or off (yes/no, true/false, or a whole number " +
                       RangeText(f.lo, f.hi) + ")");
}

// A window packed in one word, from the low byte up: start hour, start minute, end hour, end
// minute. 08:30-17:45 is 0x2D111E08. Word() does not mask, so each part must be at most 255 or it
// spills into the next.
struct Window {
  uint32_t startHour, startMinute, endHour, endMinute;
  static Window Of(uint32_t w) { return {w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24}; }
  uint32_t Word() const { return startHour | startMinute << 8 | endHour << 16 | endMinute << 24; }
  uint32_t Start() const { return startHour << 8 | startMinute; }
  uint32_t End() const { return endHour << 8 | endMinute; }
};

std::string TwoDigits(uint32_t v) {
  // Room for the ten digits of the largest uint32_t. The width is a minimum: a raw byte of 200
  // prints as three digits.
  char text[16];
  std::snprintf(text, sizeof text, "%02u", v);
  return text;
}

std::string WindowText(uint32_t word) {
  const Window w = Window::Of(word);
  return TwoDigits(w.startHour) + ":" + TwoDigits(w.startMinute) + "-" + TwoDigits(w.endHour) + ":" +
         TwoDigits(w.endMinute);
}

// "HH:MM-HH:MM" (an en dash also separates).
Checked ParseWindow(const RecordField& f, std::string_view text, Checks checks) {
  std::string s(text);
  // The en dash becomes '-' by erasing its tail: GCC 12 at -O3 takes a
  // replace() by a shorter text for an overlapping copy (-Wrestrict).
  if (const size_t dash = s.find("\xE2\x80\x93"); dash != std::string::npos) {
    s[dash] = '-';
    s.erase(dash + 1, 2);
  }
  // Shared by all the failures of form below. It quotes the original text, not the copy with the
  // dash replaced.
  const Checked unreadable = Refuse(f, Quoted(text) + " is not " + f.what + " HH:MM-HH:MM");
  const size_t dash = s.find('-');
  if (dash == std::string::npos) return unreadable;
  int64_t n[4];
  // Views into s, which must stay unchanged while they are used. The split is at the first '-', so
  // "-1:00-2:00" has an empty first half and is refused for its missing colon.
  const std::string_view parts[2] = {std::string_view(s).substr(0, dash), std::string_view(s).substr(dash + 1)};
  for (int i = 0; i < 2; ++i) {
    const size_t colon = parts[i].find(':');
    if (colon == std::string_view::npos) return unreadable;
    const auto h = ParseInteger(parts[i].substr(0, colon));
    const auto m = ParseInteger(parts[i].substr(colon + 1));
    // With negative parts refused here, the loop below needs to test upper limits only. Leading
    // zeros are optional: "8:5" reads as 08:05.
    if (!h || !m || *h < 0 || *m < 0) return unreadable;
    n[2 * i] = *h;
    n[2 * i + 1] = *m;
  }
  const std::string prefix = std::string(text) + ": ";
  // Even indexes are hours and odd ones minutes, start before end. An hour is checked before its
  // minute, so the 24:00 test can rely on n[i - 1].
  for (int i = 0; i < 4; ++i) {
    if (checks == Checks::kStoredType) {
      if (n[i] > 255) return Refuse(f, prefix + std::to_string(n[i]) + " does not fit a byte 0-255");
    } else if (i % 2 == 0 && n[i] > xq::kWindowLastHour) {
      return Refuse(f, prefix + std::to_string(n[i]) + " is not an hour 0-" + std::to_string(xq::kWindowLastHour));
    } else if (i % 2 == 1 && n[i] > xq::kWindowLastMinute) {
      return Refuse(f, prefix + std::to_string(n[i]) + " is not a minute 0-" + std::to_string(xq::kWindowLastMinute));
    } else if (i % 2 == 1 && n[i - 1] == xq::kWindowLastHour && n[i] != 0) {
      return Refuse(f, prefix + "24:" + TwoDigits(static_cast<uint32_t>(n[i])) +
                           " is past the end of the day (24 only as 24:00)");
    }
  }
  const Window w{static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]),
                 static_cast<uint32_t>(n[3])};
  return Accept(w.Word());
}

// What a window that is consulted does that a user may not expect. The node
// takes the window as one stretch of the day, in minutes, running over
// midnight when it ends before it starts; only a window that ends where it
// starts is surprising: it never closes.
std::optional<std::string> WindowSurprise(uint32_t word) {
  const Window w = Window::Of(word);
  // Compares hour and minute as stored: 08:00-08:00 is reported, 22:00-06:00 is not.
  if (w.Start() == w.End()) return "window " + WindowText(word) + " starts where it ends: the channel tracks at any time";
  return std::nullopt;
}

std::string AcceptedText(const RecordField& f) {
  switch (f.kind) {
    case FieldKind::kUnsigned:
    case FieldKind::kSigned:
      return RangeText(f.lo, f.hi) + " " + f.unit;
    case FieldKind::kHost:
      return "any whole number";
    case FieldKind::kFlag:
      return "on|off";
    case FieldKind::kWindow:
      return "HH:MM-HH:MM";
  }
  // Reached only if kind holds a value that has no case above.
  return {};
}

}  // namespace

// Returns null for an unknown name, otherwise a pointer into the field table, which the caller
// does not own.
const RecordField* FindField(std::string_view name) {
  const int i = xq::FieldIndex(name);
  return i < 0 ? nullptr : &xq::kRecordFields[static_cast<size_t>(i)];
}

std::string FieldNames() {
  std::string names;
  for (const RecordField& f : xq::kRecordFields) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

std::string SettableValue(const RecordField& f, uint32_t w) {
  switch (f.kind) {
    case FieldKind::kUnsigned:
      return std::to_string(w);
    case FieldKind::kSigned:
    case FieldKind::kHost:
      // The cast brings the sign back: 0xFFFFFFFF reads -1 here but 4294967295 for an unsigned
      // field.
      return std::to_string(static_cast<int32_t>(w));
    case FieldKind::kFlag:
      return w <= 1 ? (w == 1 ? "on" : "off") : std::to_string(static_cast<int32_t>(w));
    case FieldKind::kWindow:
      return WindowText(w);
  }
  return {};
}

std::string ShowValue(const RecordField& f, uint32_t w) {
  if (f.kind == FieldKind::kFlag && w > 1) return "on (" + std::to_string(static_cast<int32_t>(w)) + ")";
  return SettableValue(f, w);
}

Json JsonValue(const RecordField& f, uint32_t w) {
  switch (f.kind) {
    case FieldKind::kUnsigned:
      return w;
    case FieldKind::kSigned:
    case FieldKind::kHost:
      return static_cast<int32_t>(w);
    case FieldKind::kFlag:
      // true/false for the usual values; any other value as it is stored.
      if (w <= 1) return w == 1;
      return static_cast<int32_t>(w);
    case FieldKind::kWindow:
      return WindowText(w);
  }
  return nullptr;
}

Checked ParseText(const RecordField& f, std::string_view text, Checks checks) {
  switch (f.kind) {
    case FieldKind::kFlag:
      return ParseFlag(f, text);
    case FieldKind::kWindow:
      return ParseWindow(f, text, checks);
    default:
      // The unsigned, signed and host kinds share this path; RangeOf tells them apart.
      return ParseNumber(f, text, checks);
  }
}

Checked ParseJson(const RecordField& f, const Json& v, Checks checks) {
  const std::string shown = v.dump();
  if (f.kind == FieldKind::kWindow) {
    if (!v.is_string()) return Refuse(f, shown + " is not a string \"HH:MM-HH:MM\"");
    return ParseWindow(f, v.get<std::string>(), checks);
  }
  if (f.kind == FieldKind::kFlag && v.is_boolean()) return Accept(v.get<bool>() ? 1u : 0u);
  // Tests the JSON type, not the value: 5.0 and "5" are both refused.
  if (!v.is_number_integer()) {
    return Refuse(f, shown + " is not " + (f.kind == FieldKind::kFlag ? "true or false" : "a whole number"));
  }
  // Must come before get<int64_t>() below, where 18446744073709551615 would turn into -1 and could
  // pass as a signed value.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(xq::kUint32Max)) {
    return Refuse(f, shown + " is not " + Expected(f, checks));
  }
  // An integer for a flag goes through ParseFlag as text, so it meets the same limits and messages
  // as on the command line.
  return f.kind == FieldKind::kFlag ? ParseFlag(f, shown) : CheckNumber(f, v.get<int64_t>(), checks);
}

std::string FieldHelp() {
  std::string text = "Fields (NAME=VALUE, as show prints them):\n";
  for (const RecordField& f : xq::kRecordFields) {
    char line[200];
    // A line is cut at 199 characters and would lose its newline, so a longer meaning in the table
    // needs a larger buffer.
    std::snprintf(line, sizeof line, "  %-14s %-24s %s\n", std::string(f.name).c_str(), AcceptedText(f).c_str(),
                  f.meaning);
    text += line;
  }
  text +=
      "Flags also take yes/no, true/false or a whole number (non-zero is on). Values outside the ranges above are\n"
      "refused; --raw accepts any value of the field's stored type, as records of other hosts may hold.\n";
  return text;
}

std::vector<std::string> IneffectiveSettings(const Words& w, const std::array<bool, xq::kRecordWords>& changed) {
  // The name must be in the field table: FieldIndex gives a negative number for an unknown one,
  // and the cast would make it a huge index.
  const auto at = [](std::string_view name) { return static_cast<size_t>(xq::FieldIndex(name)); };
  struct Switch {
    std::string_view setting, guard;
    bool whenOn;  // the setting does nothing while the guard is on (else: while it is off)
  };
  static constexpr Switch kSwitches[] = {
      {"window", "always_active", true},    {"left_range", "pan_limit", false},
      {"right_range", "pan_limit", false},  {"lowest_tilt", "tilt_limit", false},
  };
  std::vector<std::string> warnings;
  for (const Switch& s : kSwitches) {
    // Any non-zero guard counts as on. With left_range changed and pan_limit at 0, false == false
    // holds and the warning is added. Changing only the guard adds none here.
    if (changed[at(s.setting)] && (w[at(s.guard)] != 0) == s.whenOn) {
      warnings.push_back(std::string(s.setting) + " has no effect while " + std::string(s.guard) +
                         (s.whenOn ? " is on" : " is off"));
    }
  }
  const bool consulted = w[at("always_active")] == 0;
  // Turning always_active off also counts, as it brings a window stored earlier into use. This
  // warning and the loop's one for window cannot both appear, since they need opposite states of
  // always_active.
  if (consulted && (changed[at("window")] || changed[at("always_active")])) {
    if (auto surprise = WindowSurprise(w[at("window")])) warnings.push_back(*surprise);
  }
  return warnings;
}

}  // namespace xqtool
