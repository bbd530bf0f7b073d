// table_reader.h - a table this tool wrote (TSV, CSV, JSON Lines) read back: what made it, its
// columns, and each complete row with its cells and its bytes as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/entry/stereo_ratio_tool.h"  // Cell
#include "app/output/format.h"

namespace app::output {

struct TableRecord {
  std::string text;         // the row's bytes as the table holds them, its newline included
  std::vector<Cell> cells;  // one per column: kText from TSV and CSV, JSON's own kinds from JSONL
};

struct TableContents {
  // "" when the bytes are a table of this format, else why not (naming the line).
  std::string problem;
  bool empty = false;      // no bytes at all
  std::string provenance;  // the first line as it stands, newline included
  std::string header;      // TSV, CSV: the header row as it stands; "" for JSON Lines
  std::vector<std::string> columns;
  std::vector<TableRecord> rows;
  // Where the last complete row ends: bytes after it are a row cut short (a run stopped while
  // it wrote), which is not a row.
  int64_t complete_bytes = 0;
};

// Reads a whole table of format (kTsv, kCsv or kJsonl). The first line must be a provenance
// line (provenance.h), then (TSV, CSV) the header; every complete row must have a cell for each
// column (JSON Lines: be an object holding them).
//   IN  columns  the columns a JSON Lines row is read by (its objects are keyed by them)
TableContents read_table(const std::string& bytes, OutputFormat format,
                         const std::vector<std::string>& columns);

// A cell's value as a number: kInteger and kNumber as they are, kText when the whole of it is
// a number (as the text tables write them); false otherwise.
bool cell_number(const Cell& cell, double& value);

// A file's name as a table of format holds it in its file column, for matching rows to files:
// JSON Lines replaces bytes that are not UTF-8 by U+FFFD; TSV and CSV keep it as it is.
std::string file_cell_text(OutputFormat format, const std::string& file);

}  // namespace app::output
