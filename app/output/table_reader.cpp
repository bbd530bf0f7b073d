// table_reader.cpp - a table this tool wrote (TSV, CSV, JSON Lines) read back: what made it, its
// columns, and each complete row with its cells and its bytes as they stand.
#include "app/output/table_reader.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace app::output {
namespace {

using Json = nlohmann::ordered_json;

// An empty string leaves the cell as Cell's own defaults make it, the same cell a missing JSON
// column gets, so an empty TSV or CSV field and an absent value read alike.
Cell text_cell(std::string text) {
  Cell cell;
  if (text.empty()) return cell;
  cell.kind = Cell::Kind::kText;
  cell.text = std::move(text);
  return cell;
}

// TSV's escapes undone: \t \n \r \\.
std::string tsv_unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    // A backslash that is the field's last byte has nothing to escape and is kept as it stands.
    if (field[at] != '\\' || at + 1 == field.size()) {
      text += field[at];
      continue;
    }
    const char next = field[++at];
    // Any other byte after a backslash stands for itself, which is how a doubled backslash becomes
    // one. Both bytes are used up together, so two backslashes and a t give one backslash and a t,
    // not a tab.
    text += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return text;
}

// One record from at: its fields, and where the next begins; false when the bytes end before
// the record does (no newline after it, or inside a quoted CSV field).
bool next_record(const std::string& bytes, std::size_t& at, OutputFormat format,
                 std::vector<std::string>& fields) {
  fields.clear();
  if (format == OutputFormat::kTsv) {
    const std::size_t end = bytes.find('\n', at);
    // The position at is moved only once a record is whole, so on false it still marks where the
    // cut record begins.
    if (end == std::string::npos) return false;
    std::size_t begin = at;
    for (;;) {
      const std::size_t tab = bytes.find('\t', begin);
      // A tab past the newline belongs to a later record, so the last field runs to the newline.
      // From 0, the bytes a, tab, b, newline give end 3 and tab 1: the fields are a and b, and at
      // becomes 4.
      if (tab == std::string::npos || tab > end) {
        fields.push_back(tsv_unescaped(bytes.substr(begin, end - begin)));
        break;
      }
      fields.push_back(tsv_unescaped(bytes.substr(begin, tab - begin)));
      begin = tab + 1;
    }
    at = end + 1;
    return true;
  }
  // CSV (RFC 4180, rows ending in LF): a quoted field may hold commas, quotes doubled and
  // newlines.
  std::string field;
  bool quoted = false;
  for (std::size_t k = at; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (k + 1 < bytes.size() && bytes[k + 1] == '"') {
        // A doubled quote is one quote of the text. Skipping the second keeps it from being taken
        // for the closing one.
        field += '"';
        ++k;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      fields.push_back(std::move(field));
      at = k + 1;
      return true;
    } else {
      field += c;
    }
  }
  return false;
}

// Integers are tested before numbers in general, since is_number() holds for them too. Null,
// arrays and objects match no branch and give a default cell.
Cell json_cell(const Json& value) {
  Cell cell;
  if (value.is_boolean()) {
    cell.kind = Cell::Kind::kFlag;
    cell.flag = value.get<bool>();
    cell.text = cell.flag ? "true" : "false";
  } else if (value.is_number_integer()) {
    cell.kind = Cell::Kind::kInteger;
    cell.integer = value.get<int64_t>();
    cell.text = std::to_string(cell.integer);
  } else if (value.is_number()) {
    cell.kind = Cell::Kind::kNumber;
    cell.number = value.get<double>();
    cell.text = value.dump();
  } else if (value.is_string()) {
    cell = text_cell(value.get<std::string>());
  }
  return cell;
}

std::string line_problem(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + " " + what;
}

}  // namespace

bool cell_number(const Cell& cell, double& value) {
  switch (cell.kind) {
    case Cell::Kind::kInteger:
      value = static_cast<double>(cell.integer);
      return true;
    case Cell::Kind::kNumber:
      value = cell.number;
      return true;
    case Cell::Kind::kText: {
      if (cell.text.empty()) return false;
      char* end = nullptr;
      value = std::strtod(cell.text.c_str(), &end);
      // strtod stops at the first byte it cannot use, so 12abc leaves end after the 2 and is
      // refused. By then value has been written: it counts only when this returns true.
      return end == cell.text.c_str() + cell.text.size();
    }
    default:
      return false;
  }
}

std::string file_cell_text(OutputFormat format, const std::string& file) {
  if (format != OutputFormat::kJsonl) return file;
  // Writing the name as JSON and parsing it back makes the same replacement a written row has been
  // through, while quotes and control characters come back unescaped. Without the replace handler,
  // dump() throws on bytes that are not UTF-8.
  return Json::parse(Json(file).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

// Reads in order the provenance line, the header or the given columns, then row after row. A
// malformed row stops the reading with problem set, and the rows before it stay in the table; a
// row cut short just ends it, with no problem.
TableContents read_table(const std::string& bytes, OutputFormat format,
                         const std::vector<std::string>& columns) {
  TableContents table;
  if (bytes.empty()) {
    table.empty = true;
    return table;
  }
  // The provenance line: a comment (TSV, CSV) or the record {"provenance": ...} (JSON Lines).
  const std::size_t first_end = bytes.find('\n');
  if (first_end == std::string::npos) {
    table.problem =
        "holds no complete first line (a table this tool wrote says what made it there)";
    return table;
  }
  table.provenance = bytes.substr(0, first_end + 1);
  // Both prefixes are 15 bytes long; a shorter first line compares unequal.
  const bool provenance_line = format == OutputFormat::kJsonl
                                   ? table.provenance.compare(0, 15, "{\"provenance\":{") == 0
                                   : table.provenance.compare(0, 15, "# stereo-ratio ") == 0;
  if (!provenance_line) {
    table.problem =
        "does not begin with the line that says what made it: not a table this tool wrote in "
        "the " +
        std::string(format_name(format)) + " format (or one written with --no-header)";
    return table;
  }
  std::size_t at = first_end + 1;
  std::size_t line = 2;
  std::vector<std::string> fields;
  if (format != OutputFormat::kJsonl) {
    const std::size_t begin = at;
    if (!next_record(bytes, at, format, fields)) {
      table.problem = "has no complete header row";
      return table;
    }
    table.header = bytes.substr(begin, at - begin);
    table.columns = fields;
    ++line;
  } else {
    table.columns = columns;
  }
  // Set before the first row, so a table with no complete row still counts its opening lines as
  // whole.
  table.complete_bytes = static_cast<int64_t>(at);
  while (at < bytes.size()) {
    const std::size_t begin = at;
    TableRecord record;
    if (format == OutputFormat::kJsonl) {
      const std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) break;  // cut short
      at = end + 1;
      // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
      // check below.
      const Json row =
          Json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (!row.is_object() || !row.contains("file")) {
        table.problem = line_problem(line, "is not a row of this table");
        return table;
      }
      for (const std::string& column : table.columns) {
        // Only the file key is required. Another column the row lacks gets a default cell, which
        // keeps cells in step with columns.
        const auto value = row.find(column);
        record.cells.push_back(value == row.end() ? Cell() : json_cell(*value));
      }
    } else {
      if (!next_record(bytes, at, format, fields)) break;  // cut short
      if (fields.size() != table.columns.size()) {
        table.problem =
            line_problem(line, "is not a row of this table (" + std::to_string(fields.size()) +
                                   " fields, not " + std::to_string(table.columns.size()) + ")");
        return table;
      }
      for (std::string& field : fields) record.cells.push_back(text_cell(std::move(field)));
    }
    record.text = bytes.substr(begin, at - begin);
    for (const char c : record.text) line += c == '\n' ? 1 : 0;
    table.rows.push_back(std::move(record));
    table.complete_bytes = static_cast<int64_t>(at);
  }
  return table;
}

}  // namespace app::output
