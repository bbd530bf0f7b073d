// table_format.cpp - the table formats' one interface: which printer writes a format, and the
// rows of the text tables, whose formats differ only in the separator and the escapes.
#include "app/output/table_format.h"

namespace app::output {

const TableFormat& table_format(OutputFormat format) {
  switch (format) {
    case OutputFormat::kCsv:
      return csv_format();
    case OutputFormat::kJsonl:
      return jsonl_format();
    case OutputFormat::kTsv:
    case OutputFormat::kLines:
      break;
  }
  return tsv_format();
}

std::string DelimitedFormat::line(const std::vector<std::string>& texts) const {
  std::string line;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index != 0) line += separator_;
    line += field_(texts[index]);
  }
  return line + "\n";
}

std::string DelimitedFormat::header(const std::vector<std::string>& names) const {
  return line(names);
}

std::string DelimitedFormat::row(const std::vector<std::string>& /*names*/,
                                 const std::vector<Cell>& cells) const {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const Cell& cell : cells) texts.push_back(cell.text);
  return line(texts);
}

std::string table_header(OutputFormat format, bool explain, bool reference) {
  return table_format(format).header(table_columns(explain, reference));
}

std::string table_row(OutputFormat format, const std::string& file,
                      const stereo_ratio::Measurement& measurement, bool explain, bool reference) {
  return table_format(format).row(table_columns(explain, reference),
                                  table_cells(file, measurement, explain, reference));
}

}  // namespace app::output
