// The values of the record's fields as xqtrack config reads and writes them:
// text and JSON forms, the checks by meaning (from the field table), and the
// warnings for settings that have no effect.
#ifndef XQTRACK_TOOLS_CONFIG_FIELDS_H
#define XQTRACK_TOOLS_CONFIG_FIELDS_H

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/XQRecordFields.h"

namespace xqtool {

using Json = nlohmann::ordered_json;
using Words = std::array<uint32_t, xq::kRecordWords>;

// kMeaning: only values that mean something for the field (the default).
// kStoredType: any value the field's stored type holds (set --raw), for
// records that other hosts wrote.
enum class Checks { kMeaning, kStoredType };

// A parsed value, or why the text is refused: "home_pan: 400 is not an angle 0-359".
struct Checked {
  bool ok = false;
  uint32_t value = 0;
  std::string why;
};

const xq::RecordField* FindField(std::string_view name);
std::string FieldNames();  // "record_size, host1, ..."

// As show prints it ("on (5)" for a flag holding 5), and as set takes it back
// ("5"): get prints the second.
std::string ShowValue(const xq::RecordField& field, uint32_t word);
std::string SettableValue(const xq::RecordField& field, uint32_t word);
Json JsonValue(const xq::RecordField& field, uint32_t word);

Checked ParseText(const xq::RecordField& field, std::string_view text, Checks checks);
// Strict types: numbers as JSON integers, flags as true/false (or an integer),
// the window as a string.
Checked ParseJson(const xq::RecordField& field, const Json& value, Checks checks);

// The field list of set --help: name, accepted values, meaning.
std::string FieldHelp();

// Why some of the fields just changed (changed[i]: field i) do nothing, or
// not what their value suggests, with the record as it now is.
std::vector<std::string> IneffectiveSettings(const Words& words, const std::array<bool, xq::kRecordWords>& changed);

}  // namespace xqtool

#endif
