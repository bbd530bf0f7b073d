// table_rows.h - the tool's table, bound to Python: its columns, and the row of a result.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "stereo_ratio/stereo_ratio.h"

// Adds to the module table_columns, table_row, error_row and row_status (see table_rows.cpp).
void bind_table_rows(pybind11::module_& module);

// A file's row as a dict of the columns in order, the values as the tool's JSON Lines rows
// hold them (int, float, str, bool; None for an empty cell).
//   IN  file         the file as given
//   IN  measurement  with explain, measured with Options::explain; with reference, with
//                    Options::reference (if measured)
pybind11::dict measured_row(const std::string& file, const stereo_ratio::Measurement& measurement,
                            bool explain, bool reference = false);
// The same row as each table format writes it: {"tsv": line, "csv": line, "jsonl": line}, each
// line with its newline, as bytes (a file's name need not be UTF-8).
pybind11::dict table_lines(const std::string& file, const stereo_ratio::Measurement& measurement,
                           bool explain, bool reference = false);
