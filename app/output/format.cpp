// format.cpp - what standard output holds for each file (--format): two lines, or a table row.
#include "app/output/format.h"

#include <cstring>

namespace app::output {
namespace {

struct Name {
  const char* name;
  OutputFormat format;
};
constexpr Name kNames[] = {{"lines", OutputFormat::kLines},
                           {"tsv", OutputFormat::kTsv},
                           {"csv", OutputFormat::kCsv},
                           {"jsonl", OutputFormat::kJsonl}};

}  // namespace

const char* format_name(OutputFormat format) {
  for (const Name& entry : kNames) {
    if (entry.format == format) return entry.name;
  }
  return "lines";
}

bool parse_format(const char* name, OutputFormat& format) {
  for (const Name& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) {
      format = entry.format;
      return true;
    }
  }
  return false;
}

}  // namespace app::output
