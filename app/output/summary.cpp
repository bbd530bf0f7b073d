// summary.cpp - the corpus summary a study reports over a table's rows, per group or in all:
// the files of each status, frames, duration, coded bytes, the ratio by bytes and the mean bits
// per value of each channel and both (the one definition the tool and the Python module share).
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "app/entry/stereo_ratio_tool.h"
#include "app/output/provenance.h"
#include "app/output/ratio_text.h"
#include "app/output/table_format.h"
#include "app/output/table_reader.h"

namespace app::output {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kStatuses[] = {"ok", "cut", "mismatch", "error"};
const char* const kChannels[] = {"lead", "follow"};

Cell count_cell(int64_t value) {
  Cell cell;
  cell.kind = Cell::Kind::kInteger;
  cell.integer = value;
  cell.text = std::to_string(value);
  return cell;
}

// A figure, six decimals in the text tables; empty when there is none (NaN).
Cell figure_cell(double value) {
  Cell cell;
  if (!std::isfinite(value)) return cell;
  cell.kind = Cell::Kind::kNumber;
  cell.number = value;
  cell.text = ratio_text(value);
  return cell;
}

// Where each column the summary reads stands among the table's.
struct Layout {
  explicit Layout(const std::vector<std::string>& columns) : names(columns) {}
  int at(const std::string& name) const {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
  }
  const std::vector<std::string>& names;
};

const Cell& cell_at(const std::vector<Cell>& row, int index) {
  static const Cell kEmpty;
  return index >= 0 && static_cast<std::size_t>(index) < row.size()
             ? row[static_cast<std::size_t>(index)]
             : kEmpty;
}

double number_at(const std::vector<Cell>& row, int index) {
  double value = kNaN;
  return cell_number(cell_at(row, index), value) ? value : kNaN;
}

// The figures whose means the summary gives: bits_per_value, then each FIG with lead_FIG and
// follow_FIG columns ending in bits_per_value, in the order of the columns.
std::vector<std::string> mean_figures(const Layout& layout) {
  std::vector<std::string> figures = {"bits_per_value"};
  const std::string ending = "bits_per_value";
  for (const std::string& name : layout.names) {
    if (name.compare(0, 5, "lead_") != 0 || name.size() < 5 + ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
      continue;
    }
    const std::string figure = name.substr(5);
    if (figure != "bits_per_value" && layout.at("follow_" + figure) >= 0) {
      figures.push_back(figure);
    }
  }
  return figures;
}

// The figures of both channels at once the summary gives the mean of: each column both_FIG and
// reference_bits_per_value, in the order of the columns.
std::vector<std::string> single_figures(const Layout& layout) {
  std::vector<std::string> figures;
  for (const std::string& name : layout.names) {
    if (name.compare(0, 5, "both_") == 0 || name == "reference_bits_per_value") {
      figures.push_back(name);
    }
  }
  return figures;
}

// The mean of values added in order, one at a time, divided once; NaN when one is missing or
// there are none.
double mean_of(const std::vector<double>& values) {
  if (values.empty()) return kNaN;
  double total = 0.0;
  for (const double value : values) {
    if (!std::isfinite(value)) return kNaN;
    total += value;
  }
  return total / static_cast<double>(values.size());
}

std::vector<std::string> summary_columns(const std::vector<std::string>& figures,
                                         const std::vector<std::string>& singles, bool reference) {
  std::vector<std::string> columns = {"files"};
  for (const char* status : kStatuses) columns.push_back(status);
  for (const char* name : {"frames", "duration", "lead_stream_bytes", "follow_stream_bytes",
                           "lead_ratio_by_bytes", "follow_ratio_by_bytes", "ratio_by_bytes"}) {
    columns.push_back(name);
  }
  for (const std::string& figure : figures) {
    for (const char* channel : kChannels)
      columns.push_back(std::string(channel) + "_mean_" + figure);
    columns.push_back("mean_" + figure);
  }
  // After the channels' figures, so that a summary with them has the others' places.
  for (const std::string& figure : singles) columns.push_back("mean_" + figure);
  if (reference) {
    columns.push_back("reference_bytes");
    columns.push_back("reference_ratio_by_bytes");
  }
  return columns;
}

std::vector<Cell> summary_row(const Layout& layout, const std::vector<std::string>& figures,
                              const std::vector<std::string>& singles,
                              const std::vector<const std::vector<Cell>*>& rows) {
  const int status_at = layout.at("status");
  const int frames_at = layout.at("frames");
  const int duration_at = layout.at("duration");
  std::vector<Cell> cells = {count_cell(static_cast<int64_t>(rows.size()))};
  std::vector<const std::vector<Cell>*> measured;
  for (const char* status : kStatuses) {
    int64_t count = 0;
    for (const std::vector<Cell>* row : rows) {
      if (cell_at(*row, status_at).text == status) {
        ++count;
        if (std::string(status) == "ok") measured.push_back(row);
      }
    }
    cells.push_back(count_cell(count));
  }
  int64_t frames = 0;
  double duration = measured.empty() ? kNaN : 0.0;
  int64_t bytes[2] = {0, 0};
  for (const std::vector<Cell>* row : measured) {
    const double row_frames = number_at(*row, frames_at);
    const int64_t n = std::isfinite(row_frames) ? static_cast<int64_t>(row_frames) : 0;
    frames += n;
    duration += number_at(*row, duration_at);  // NaN stays NaN
    for (int c = 0; c < 2; ++c) {
      const std::string channel = kChannels[c];
      const double stream = number_at(*row, layout.at(channel + "_stream_bytes"));
      // A table without the bytes: its ratio is bytes over 2 per frame, rounded once, so the
      // nearest whole number to ratio * 2n is the bytes exactly.
      bytes[c] +=
          std::isfinite(stream)
              ? static_cast<int64_t>(stream)
              : static_cast<int64_t>(std::nearbyint(number_at(*row, layout.at(channel + "_ratio")) *
                                                    static_cast<double>(2 * n)));
    }
  }
  cells.push_back(count_cell(frames));
  cells.push_back(figure_cell(duration));
  cells.push_back(count_cell(bytes[0]));
  cells.push_back(count_cell(bytes[1]));
  const auto raw = static_cast<double>(2 * frames);
  cells.push_back(figure_cell(frames > 0 ? static_cast<double>(bytes[0]) / raw : kNaN));
  cells.push_back(figure_cell(frames > 0 ? static_cast<double>(bytes[1]) / raw : kNaN));
  cells.push_back(
      figure_cell(frames > 0 ? static_cast<double>(bytes[0] + bytes[1]) / (2 * raw) : kNaN));
  for (const std::string& figure : figures) {
    const int at[2] = {layout.at("lead_" + figure), layout.at("follow_" + figure)};
    std::vector<double> both;
    for (int c = 0; c < 2; ++c) {
      std::vector<double> values;
      for (const std::vector<Cell>* row : measured) values.push_back(number_at(*row, at[c]));
      cells.push_back(figure_cell(mean_of(values)));
    }
    for (const std::vector<Cell>* row : measured) {
      both.push_back(number_at(*row, at[0]));
      both.push_back(number_at(*row, at[1]));
    }
    cells.push_back(figure_cell(mean_of(both)));
  }
  for (const std::string& figure : singles) {
    const int at = layout.at(figure);
    std::vector<double> values;
    for (const std::vector<Cell>* row : measured) values.push_back(number_at(*row, at));
    cells.push_back(figure_cell(mean_of(values)));
  }
  const int reference_at = layout.at("reference_bytes");
  if (reference_at >= 0) {
    // The reference coder's bytes over the raw bytes of both channels, 4 per frame; empty when
    // a row it covers has none.
    int64_t coded = 0;
    bool whole = true;
    for (const std::vector<Cell>* row : measured) {
      const double row_bytes = number_at(*row, reference_at);
      if (!std::isfinite(row_bytes)) whole = false;
      if (whole) coded += static_cast<int64_t>(row_bytes);
    }
    cells.push_back(whole ? count_cell(coded) : Cell());
    cells.push_back(
        figure_cell(whole && frames > 0 ? static_cast<double>(coded) / (2 * raw) : kNaN));
  }
  return cells;
}

// A path's folder as Python's os.path.dirname gives it: what is before the last '/', without
// its trailing slashes unless it is nothing but slashes.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  std::string head = path.substr(0, slash + 1);
  if (head.find_first_not_of('/') == std::string::npos) return head;
  while (!head.empty() && head.back() == '/') head.pop_back();
  return head;
}

// Group keys in order: numbers by value when every key is one, else text byte by byte; empty last.
bool key_before(const Cell& a, const Cell& b, bool numeric) {
  const bool a_empty = a.kind == Cell::Kind::kEmpty;
  const bool b_empty = b.kind == Cell::Kind::kEmpty;
  if (a_empty || b_empty) return !a_empty && b_empty;
  if (numeric) {
    double x = 0.0, y = 0.0;
    cell_number(a, x);
    cell_number(b, y);
    return x < y;
  }
  return a.text < b.text;
}

}  // namespace

SummaryTable summarize_rows(const std::vector<std::string>& columns,
                            const std::vector<std::vector<Cell>>& rows,
                            const std::string& group_by) {
  const Layout layout(columns);
  const std::vector<std::string> figures = mean_figures(layout);
  const std::vector<std::string> singles = single_figures(layout);
  SummaryTable table;
  table.columns = summary_columns(figures, singles, layout.at("reference_bytes") >= 0);
  if (group_by.empty()) {
    std::vector<const std::vector<Cell>*> all;
    for (const std::vector<Cell>& row : rows) all.push_back(&row);
    table.rows.push_back(summary_row(layout, figures, singles, all));
    return table;
  }
  const int key_at = layout.at(group_by);
  const bool by_folder = group_by == "folder" && key_at < 0;
  const int file_at = layout.at("file");
  std::vector<Cell> keys;
  std::vector<std::vector<const std::vector<Cell>*>> groups;
  for (const std::vector<Cell>& row : rows) {
    Cell key;
    if (by_folder) {
      key.kind = Cell::Kind::kText;
      key.text = folder_of(cell_at(row, file_at).text);
    } else {
      key = cell_at(row, key_at);
    }
    std::size_t group = 0;
    while (group < keys.size() && !(keys[group].kind == key.kind && keys[group].text == key.text)) {
      ++group;
    }
    if (group == keys.size()) {
      keys.push_back(key);
      groups.emplace_back();
    }
    groups[group].push_back(&row);
  }
  bool numeric = !by_folder;
  for (const Cell& key : keys) {
    double value = 0.0;
    if (key.kind != Cell::Kind::kEmpty && !cell_number(key, value)) numeric = false;
  }
  if (by_folder) {
    for (Cell& key : keys) key.kind = Cell::Kind::kText;
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return key_before(keys[a], keys[b], numeric);
  });
  table.columns.insert(table.columns.begin(), group_by);
  for (const std::size_t group : order) {
    std::vector<Cell> cells = summary_row(layout, figures, singles, groups[group]);
    cells.insert(cells.begin(), keys[group]);
    table.rows.push_back(std::move(cells));
  }
  return table;
}

namespace {

OutputFormat format_named(const std::string& format) {
  OutputFormat parsed = OutputFormat::kTsv;
  if (!parse_format(format.c_str(), parsed) || parsed == OutputFormat::kLines) {
    parsed = OutputFormat::kTsv;
  }
  return parsed;
}

}  // namespace

TableRows read_table_rows(const std::string& bytes, const std::string& format, bool explain,
                          bool reference) {
  TableContents contents =
      read_table(bytes, format_named(format), table_columns(explain, reference));
  TableRows rows;
  rows.problem = std::move(contents.problem);
  rows.empty = contents.empty;
  rows.provenance = std::move(contents.provenance);
  rows.header = std::move(contents.header);
  rows.complete_bytes = contents.complete_bytes;
  for (TableRecord& record : contents.rows) {
    rows.texts.push_back(std::move(record.text));
    rows.cells.push_back(std::move(record.cells));
  }
  return rows;
}

std::string table_header_text(const std::string& format, bool explain, bool reference) {
  return table_header(format_named(format), explain, reference);
}

std::string table_file_text(const std::string& format, const std::string& file) {
  return file_cell_text(format_named(format), file);
}

std::string file_mtime_text(int64_t nanoseconds) { return mtime_text(nanoseconds); }

std::string table_line(const std::string& format, const std::vector<std::string>& names,
                       const std::vector<Cell>& cells) {
  OutputFormat parsed = OutputFormat::kTsv;
  if (!parse_format(format.c_str(), parsed)) parsed = OutputFormat::kTsv;
  return table_format(parsed).row(names, cells);
}

std::string table_provenance(const stereo_ratio::Options& options, const std::string& format) {
  OutputFormat parsed = OutputFormat::kTsv;
  if (!parse_format(format.c_str(), parsed)) parsed = OutputFormat::kTsv;
  return provenance_line(parsed, provenance_of(options));
}

}  // namespace app::output
