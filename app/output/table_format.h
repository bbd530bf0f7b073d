// table_format.h - one printer per table format behind one interface: TSV (tsv_format.cpp), CSV
// (csv_format.cpp) and JSON Lines (jsonl_format.cpp) each write the columns' cells their way.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/entry/stereo_ratio_tool.h"  // Cell, table_columns, table_cells
#include "app/output/format.h"

namespace app::output {

class TableFormat {
 public:
  virtual ~TableFormat() = default;
  // The header row with its newline; "" for a format that has none.
  virtual std::string header(const std::vector<std::string>& names) const = 0;
  // One row with its newline: cells[i] in the column names[i].
  virtual std::string row(const std::vector<std::string>& names,
                          const std::vector<Cell>& cells) const = 0;
};

// The printer of a table format: kTsv, kCsv or kJsonl.
const TableFormat& table_format(OutputFormat format);

// A text table (TSV, CSV): a header row, then each row's fields, each cell's
// text escaped, between separators.
class DelimitedFormat : public TableFormat {
 public:
  DelimitedFormat(char separator, std::string (*field)(const std::string& text))
      : separator_(separator), field_(field) {}
  std::string header(const std::vector<std::string>& names) const override;
  std::string row(const std::vector<std::string>& names,
                  const std::vector<Cell>& cells) const override;

 private:
  std::string line(const std::vector<std::string>& texts) const;

  const char separator_;
  std::string (*const field_)(const std::string& text);
};

// TSV: tab-separated; a tab, LF, CR or backslash inside a field written as
// \t \n \r \\.
const TableFormat& tsv_format();
std::string tsv_field(const std::string& text);

// CSV (RFC 4180, rows end in LF): a field holding a comma, quote, CR or LF is
// quoted and its quotes doubled.
const TableFormat& csv_format();
std::string csv_field(const std::string& text);

// JSON Lines: no header; each row one object of the columns in order, numbers
// exact (the shortest form that reads back to the same double), counts as
// integers, an empty cell null, and bytes of the text that are not UTF-8
// replaced by U+FFFD.
const TableFormat& jsonl_format();
// The JSON Lines row as a document, before it is written out.
nlohmann::ordered_json json_row(const std::string& file,
                                const stereo_ratio::Measurement& measurement, bool explain = false,
                                bool reference = false);

// The header row of a TSV or CSV table with its newline; "" for JSON Lines.
// The columns are table_columns(explain, reference).
std::string table_header(OutputFormat format, bool explain = false, bool reference = false);

// One file's row with its newline, the cells of table_cells in the format's
// printer. The ratios and bits per value of TSV and CSV have six decimals, an
// exact tie rounded up, as the ratio lines; the levels six decimals, a tie away
// from zero; their duration is seconds_text; converted is true or false.
//   IN  format  kTsv, kCsv or kJsonl
//   IN  explain    the --explain columns too (the measurement explained, if measured)
//   IN  reference  the --reference columns too (the measurement with a reference coder)
std::string table_row(OutputFormat format, const std::string& file,
                      const stereo_ratio::Measurement& measurement, bool explain = false,
                      bool reference = false);

}  // namespace app::output
