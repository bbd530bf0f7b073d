// format.h - what standard output holds for each file (--format): two lines, or a table row.
#pragma once

namespace app::output {

enum class OutputFormat {
  kLines,  // two "Compression ratio" lines per file (or, with --analyze, the JSON document)
  kTsv,    // one table row per file
  kCsv,
  kJsonl,
};

// The format's name as --format takes it: "lines", "tsv", "csv" or "jsonl".
const char* format_name(OutputFormat format);

// The format that name names; false when it names none.
bool parse_format(const char* name, OutputFormat& format);

}  // namespace app::output
