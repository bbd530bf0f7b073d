// csv_format.cpp - the CSV table (RFC 4180): comma-separated fields, those that need it quoted.
#include "app/output/table_format.h"

namespace app::output {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

const TableFormat& csv_format() {
  static const DelimitedFormat format(',', csv_field);
  return format;
}

}  // namespace app::output
