// stereo_ratio_tool.h - what a program built on the tool may use of it (the Python module, the
// tool's own main): the tool as a process runs it, and the tool's words for what was measured,
// its table's columns and rows and its wording of an error, so that such a program shows them
// without writing them again.
//
// The build gives those programs this folder and the library's public header, nothing else of
// app/ or lib/ (target sr_app_entry): what is declared here is all they may call. The tool's
// own rooms implement it (app/program.cpp, app/output/columns.cpp, app/output/messages.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"

namespace app {

// Sets up the process as the tool needs it (closed standard descriptors taken
// up, so that no file opened later gets their numbers; SIGPIPE ignored, so that a reader
// that went away is a failed write; a memory reserve and handlers, so that
// running out of memory ends in a message and status 71; glibc's allocator
// tuned for many files) and runs the command line.
//   IN  argc, argv  as main received them
//   OUT             the exit status
// Call once per process: the setup is process-wide.
int run_program(int argc, char** argv);

}  // namespace app

namespace app::output {

// An error's message in the tool's terms (--convert, --raw, --channels, channels
// counted from 1), "FILE: problem" as the library words it; the message as it
// stands for an error the tool made itself.
std::string error_text(const stereo_ratio::Error& error);

// One cell of a table row, as every table format writes it.
struct Cell {
  enum class Kind {
    kEmpty,    // nothing: an empty field, null in JSON
    kInteger,  // integer
    kNumber,   // number, finite: JSON Lines writes it exactly
    kText,     // text, as bytes (a file's name need not be UTF-8)
    kFlag,     // flag
  };
  Kind kind = Kind::kEmpty;
  int64_t integer = 0;
  double number = 0.0;
  bool flag = false;
  // The cell as the text tables (TSV, CSV) write it before their escapes: the
  // text, the number's digits ("0.488095", six decimals with a tie up),
  // "true" or "false"; "" when empty.
  std::string text;
};

// The tables' column names in order, with explain the --explain columns after
// them, and with reference the --reference columns after those (README.md,
// Tables; --help lists the first ones):
//   file frames lead_ratio follow_ratio lead_verified follow_verified status error
//   lead_defect follow_defect sample_rate duration container encoding converted
//   lead_bits_per_value follow_bits_per_value lead_peak_dbfs follow_peak_dbfs
//   lead_rms_dbfs follow_rms_dbfs lead_clipped follow_clipped first_frame input_frames
//   [lead_r0_bits_per_value follow_r0_bits_per_value ... lead_r4_bits_per_value
//   follow_r4_bits_per_value lead_entropy_bits_per_value follow_entropy_bits_per_value
//   lead_r5_bits_per_value follow_r5_bits_per_value lead_r4_residuals_bits_per_value
//   follow_r4_residuals_bits_per_value lead_r1_unsolved follow_r1_unsolved ...
//   lead_r5_unsolved follow_r5_unsolved both_r0_bits_per_value ... both_r5_bits_per_value
//   both_r4_residuals_bits_per_value both_coded_bits_per_value both_entropy_bits_per_value]
//   [reference_coder reference_library reference_bytes reference_bits_per_value
//   reference_ratio]
// Columns are only ever added after the others, so that scripts reading by
// position keep working.
const std::vector<std::string>& table_columns(bool explain, bool reference = false);

// One file's row, a cell for each of table_columns(explain, reference). A file
// that was not measured has only file, status ("error") and error; every other
// cell is empty. Otherwise empty: the sample rate and duration when the input
// does not say its rate (raw), a channel's bits per value when it coded no
// value in full, a level for silence, a rung's figure when it has none, error
// when nothing went wrong.
//   IN  file         the file as given ("-" for standard input)
//   IN  measurement  with explain, measured with Options::explain; with
//                    reference, with Options::reference (if measured)
std::vector<Cell> table_cells(const std::string& file, const stereo_ratio::Measurement& measurement,
                              bool explain, bool reference = false);

// The row of a file that was not measured, for a program that words the
// problem itself: status "error", problem in the error column.
std::vector<Cell> unmeasured_cells(const std::string& file, const std::string& problem,
                                   bool explain, bool reference = false);

// The reference coder and its setting as the coder's program names them:
// "flac -8", "wavpack -hh", "wavpack" (its normal mode); "" when none coded.
std::string reference_name(const stereo_ratio::ReferenceResult& reference);

// A row's status: "ok" (both channels verified), "mismatch" (a decoded value
// differed from the coded one), "cut" (a channel's coding ended early), or
// "error" (not measured). A mismatch outranks a cut.
const char* row_status(const stereo_ratio::Measurement& measurement);

// The corpus summary a study reports, over a table's rows: one row, or with group_by one row per
// group sorted by its key (numbers by value, text byte by byte, an empty key last), the key first
// in a column named group_by. group_by: "" (none), "folder" (each file's folder, as Python's
// os.path.dirname gives it from the file column, unless the table has a column of that name), or
// a column's name.
// Columns: files, ok, cut, mismatch, error (the rows of each status); over the ok rows alone:
// frames, duration (summed in row order; empty when one of them has none), lead_stream_bytes,
// follow_stream_bytes (summed; a row without them gives its bytes from its ratio, the nearest
// whole number to ratio * 2 * frames), lead_ratio_by_bytes, follow_ratio_by_bytes and
// ratio_by_bytes (the coded bytes over the raw bytes, 2 per frame and channel, one division
// each), then for bits_per_value and every other figure FIG whose lead_FIG and follow_FIG are
// columns (the rungs' and the entropy's with --explain): lead_mean_FIG, follow_mean_FIG and
// mean_FIG, the per-file figures added in row order (lead then follow of each row for both
// channels), divided once; empty when a row it covers has none, or no row is ok. A row's values
// After those: mean_both_FIG for each both_FIG column and mean_reference_bits_per_value (the
// per-file figures' mean), then with a reference_bytes column reference_bytes (summed) and
// reference_ratio_by_bytes (over 4 bytes per frame). A row's values
// are read as the table holds them: a number cell's value, or a text cell's number (a text
// table's six decimals).
//   IN  columns  the table's column names; rows: a cell for each
struct SummaryTable {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
};
SummaryTable summarize_rows(const std::vector<std::string>& columns,
                            const std::vector<std::vector<Cell>>& rows,
                            const std::string& group_by);

// A table this tool wrote, read back (for --resume in Python): why it is none ("" when it is
// one), whether it has no bytes, its provenance line and header row as they stand (newlines
// included), where its last complete row ends, and each complete row's text and cells (kText
// from TSV and CSV, JSON's own kinds from JSON Lines).
struct TableRows {
  std::string problem;
  bool empty = false;
  std::string provenance;
  std::string header;
  int64_t complete_bytes = 0;
  std::vector<std::string> texts;
  std::vector<std::vector<Cell>> cells;
};
TableRows read_table_rows(const std::string& bytes, const std::string& format, bool explain,
                          bool reference = false);

// The header row of a table of format ("" for "jsonl"), newline included.
std::string table_header_text(const std::string& format, bool explain, bool reference = false);

// A file's name as a table of format holds it in its file column (JSON Lines: bytes that are
// not UTF-8 replaced by U+FFFD), for matching rows to files.
std::string table_file_text(const std::string& format, const std::string& file);

// A modification time in nanoseconds since the epoch as the file_mtime column writes it.
std::string file_mtime_text(int64_t nanoseconds);

// One row as a table format ("tsv", "csv" or "jsonl") writes it, newline included.
std::string table_line(const std::string& format, const std::vector<std::string>& names,
                       const std::vector<Cell>& cells);

// The line a table begins with, saying what made it, for rows measured with options, newline
// included: for "tsv" and "csv" "# stereo-ratio VERSION, scheme NAME, measured with OPTIONS",
// for "jsonl" the record {"provenance": {...}}.
std::string table_provenance(const stereo_ratio::Options& options, const std::string& format);

}  // namespace app::output
