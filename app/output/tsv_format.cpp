// tsv_format.cpp - the TSV table: tab-separated fields, their tabs, newlines, carriage returns
// and backslashes escaped.
#include "app/output/table_format.h"

namespace app::output {

std::string tsv_field(const std::string& text) {
  std::string field;
  for (const char c : text) {
    switch (c) {
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      case '\\':
        field += "\\\\";
        break;
      default:
        field += c;
    }
  }
  return field;
}

const TableFormat& tsv_format() {
  static const DelimitedFormat format('\t', tsv_field);
  return format;
}

}  // namespace app::output
