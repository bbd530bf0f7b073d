// columns.cpp - the tables' columns, written once: each column's name and how a file's
// measurement gives its cell. Every table format (table_format.h), --help and the Python module
// (through app/entry/stereo_ratio_tool.h, where these are declared) take them from here, so a
// new column is one line below.
#include <cctype>
#include <cmath>
#include <functional>

#include "app/entry/stereo_ratio_tool.h"
#include "app/output/figures.h"
#include "app/output/messages.h"
#include "app/output/ratio_text.h"

namespace app::output {
namespace {

// What a file's cells are made of.
struct Row {
  const std::string& file;
  const stereo_ratio::Result* result;  // nullptr for a file that was not measured
  const char* status;
  const std::string& problem;  // what the error column holds; "" when nothing went wrong
};

// Cells by what they hold.
Cell count(int64_t value) {
  Cell cell;
  cell.kind = Cell::Kind::kInteger;
  cell.integer = value;
  cell.text = std::to_string(value);
  return cell;
}

Cell number(double value, std::string text) {
  Cell cell;
  cell.kind = Cell::Kind::kNumber;
  cell.number = value;
  cell.text = std::move(text);
  return cell;
}

// A ratio or bits per value: six decimals in the text tables, as the lines print ratios.
Cell six_decimals(double value) { return number(value, ratio_text(value)); }

// The same, empty where there is no figure (NaN).
Cell figure(double value) { return std::isfinite(value) ? six_decimals(value) : Cell(); }

// A level in dBFS: six decimals, a tie away from zero; empty for silence (-infinity).
Cell level(double dbfs) { return std::isfinite(dbfs) ? number(dbfs, decibels_text(dbfs)) : Cell(); }

// frames / rate seconds: the text from the exact quotient of the integers, JSON's number the
// double nearest it (both are exact doubles, so the division rounds once).
Cell seconds(int32_t frames, int32_t rate) {
  return number(static_cast<double>(frames) / static_cast<double>(rate),
                seconds_text(frames, rate));
}

Cell words(const std::string& text) {
  Cell cell;
  cell.kind = Cell::Kind::kText;
  cell.text = text;
  return cell;
}

Cell flag(bool value) {
  Cell cell;
  cell.kind = Cell::Kind::kFlag;
  cell.flag = value;
  cell.text = value ? "true" : "false";
  return cell;
}

using Result = stereo_ratio::Result;
using Channel = stereo_ratio::ChannelResult;
using Ladder = stereo_ratio::ChannelExplanation;
using Both = stereo_ratio::BothChannelsExplanation;

// The rungs whose columns come before the entropy's, as they always have: R0 .. R4.
constexpr int kRungsBeforeEntropy = static_cast<int>(stereo_ratio::Rung::kAdaptive);

struct Column {
  std::string name;
  std::function<Cell(const Row&)> cell;
};

// The columns in order, by where their cells come from.
class Columns {
 public:
  // A cell of every row, measured or not.
  void every_row(std::string name, Cell (*cell)(const Row&)) {
    list_.push_back({std::move(name), cell});
  }

  // A cell of a measured file's result, empty for a file that was not measured.
  void measured(std::string name, std::function<Cell(const Result&)> cell) {
    list_.push_back({std::move(name), [cell](const Row& row) {
                       return row.result != nullptr ? cell(*row.result) : Cell();
                     }});
  }

  // Two cells, lead_NAME and follow_NAME, of each channel's figures.
  void channels(const std::string& name, Cell (*cell)(const Channel&)) {
    measured("lead_" + name, [cell](const Result& result) { return cell(result.lead()); });
    measured("follow_" + name, [cell](const Result& result) { return cell(result.follow()); });
  }

  // Two cells, lead_NAME and follow_NAME, of each channel's ladder (--explain).
  void ladders(const std::string& name, std::function<Cell(const Ladder&)> cell) {
    measured("lead_" + name,
             [cell](const Result& result) { return cell(result.explanation().lead()); });
    measured("follow_" + name,
             [cell](const Result& result) { return cell(result.explanation().follow()); });
  }

  std::vector<Column> list() { return std::move(list_); }

 private:
  std::vector<Column> list_;
};

// Today's columns first, in their places, so that scripts reading by position
// keep working; later columns only ever go after them.
std::vector<Column> make_columns(bool explain, bool reference) {
  Columns columns;
  columns.every_row("file", [](const Row& row) { return words(row.file); });
  columns.measured("frames", [](const Result& result) { return count(result.frames()); });
  columns.channels("ratio", [](const Channel& channel) { return six_decimals(channel.ratio()); });
  columns.channels("verified", [](const Channel& channel) { return count(channel.verified()); });
  columns.every_row("status", [](const Row& row) { return words(row.status); });
  columns.every_row(
      "error", [](const Row& row) { return row.problem.empty() ? Cell() : words(row.problem); });
  columns.channels("defect", [](const Channel& channel) { return count(channel.defect()); });
  columns.measured("sample_rate", [](const Result& result) {
    return result.input().sample_rate() > 0 ? count(result.input().sample_rate()) : Cell();
  });
  columns.measured("duration", [](const Result& result) {
    return result.input().sample_rate() > 0 ? seconds(result.frames(), result.input().sample_rate())
                                            : Cell();
  });
  columns.measured("container",
                   [](const Result& result) { return words(result.input().format()); });
  columns.measured("encoding",
                   [](const Result& result) { return words(result.input().encoding()); });
  columns.measured("converted",
                   [](const Result& result) { return flag(result.input().converted()); });
  columns.channels("bits_per_value", [](const Channel& channel) {
    return channel.coded_values() > 0 ? six_decimals(bits_per_value(channel)) : Cell();
  });
  columns.channels("peak_dbfs", [](const Channel& channel) { return level(channel.peak_dbfs()); });
  columns.channels("rms_dbfs", [](const Channel& channel) { return level(channel.rms_dbfs()); });
  columns.channels("clipped", [](const Channel& channel) { return count(channel.clipped()); });
  columns.measured("first_frame", [](const Result& result) { return count(result.first_frame()); });
  columns.measured("input_frames",
                   [](const Result& result) { return count(result.input().frames()); });
  // Each channel's coded bytes, so that a corpus's bytes are sums over the rows; the content key;
  // the file as it was opened, which --resume compares with the file as it is.
  columns.measured("lead_stream_bytes", [](const Result& result) {
    return count(static_cast<int64_t>(result.lead().stream_bytes()));
  });
  columns.measured("follow_stream_bytes", [](const Result& result) {
    return count(static_cast<int64_t>(result.follow().stream_bytes()));
  });
  columns.measured("audio_md5", [](const Result& result) {
    return result.audio_md5().empty() ? Cell() : words(result.audio_md5());
  });
  columns.measured("file_size", [](const Result& result) {
    return result.input().file_size() >= 0 ? count(result.input().file_size()) : Cell();
  });
  columns.measured("file_mtime", [](const Result& result) {
    return result.input().file_size() >= 0 ? words(mtime_text(result.input().file_mtime_ns()))
                                           : Cell();
  });
  if (explain) {
    // After every other column: each rung's ideal bits per value, lead then
    // follow, and the entropy of the values coded; then the ladder's later
    // figures, after those.
    const auto rung_column = [](int r, const char* what) {
      std::string rung = stereo_ratio::rung_name(static_cast<stereo_ratio::Rung>(r));
      for (char& c : rung) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return rung + "_" + what;
    };
    const auto rung_figures = [&](int r) {
      const auto rung = static_cast<stereo_ratio::Rung>(r);
      columns.ladders(rung_column(r, "bits_per_value"), [rung](const Ladder& ladder) {
        return figure(ladder.rung(rung).ideal_bits_per_value());
      });
    };
    for (int r = 0; r < kRungsBeforeEntropy; ++r) rung_figures(r);
    columns.ladders("entropy_bits_per_value",
                    [](const Ladder& ladder) { return figure(ladder.entropy_bits_per_value()); });
    for (int r = kRungsBeforeEntropy; r < kRungsShown; ++r) rung_figures(r);
    columns.ladders("r4_residuals_bits_per_value", [](const Ladder& ladder) {
      return figure(ladder.r4_residuals().ideal_bits_per_value());
    });
    // Coefficients each rung's solve left unsolved (R0 solves nothing).
    for (int r = 1; r < kRungsShown; ++r) {
      const auto rung = static_cast<stereo_ratio::Rung>(r);
      columns.ladders(rung_column(r, "unsolved"),
                      [rung](const Ladder& ladder) { return count(ladder.rung(rung).unsolved()); });
    }
    // Both channels: each rung, R4's residuals, as coded and the entropy.
    using BothFigure = const stereo_ratio::BothChannelsFigure& (Both::*)() const;
    const auto both = [&](const std::string& name, BothFigure figures) {
      columns.measured("both_" + name, [figures](const Result& result) {
        return figure((result.explanation().both().*figures)().bits_per_value());
      });
    };
    for (int r = 0; r < kRungsShown; ++r) {
      const auto rung = static_cast<stereo_ratio::Rung>(r);
      columns.measured("both_" + rung_column(r, "bits_per_value"), [rung](const Result& result) {
        return figure(result.explanation().both().rung(rung).bits_per_value());
      });
    }
    both("r4_residuals_bits_per_value", &Both::r4_residuals);
    both("coded_bits_per_value", &Both::coded);
    both("entropy_bits_per_value", &Both::entropy);
  }
  if (reference) {
    // The reference coder, after everything else.
    columns.measured("reference_coder", [](const Result& result) {
      return words(reference_name(result.reference()));
    });
    columns.measured("reference_library", [](const Result& result) {
      return words(result.reference().library() + " " + result.reference().version());
    });
    columns.measured("reference_bytes", [](const Result& result) {
      return count(static_cast<int64_t>(result.reference().bytes()));
    });
    columns.measured("reference_bits_per_value", [](const Result& result) {
      return figure(result.reference().bits_per_value());
    });
    columns.measured("reference_ratio",
                     [](const Result& result) { return figure(result.reference().ratio()); });
  }
  return columns.list();
}

const std::vector<Column>& column_list(bool explain, bool reference) {
  static const std::vector<Column> lists[4] = {make_columns(false, false),
                                               make_columns(true, false), make_columns(false, true),
                                               make_columns(true, true)};
  return lists[(explain ? 1 : 0) + (reference ? 2 : 0)];
}

std::vector<Cell> cells_of(const Row& row, bool explain, bool reference) {
  const std::vector<Column>& columns = column_list(explain, reference);
  std::vector<Cell> cells;
  cells.reserve(columns.size());
  for (const Column& column : columns) cells.push_back(column.cell(row));
  return cells;
}

// The problem a row's error column holds: why it was not measured, or what
// went wrong in a channel; "" when nothing did.
std::string row_problem(const std::string& file, const stereo_ratio::Measurement& measurement) {
  if (!measurement.ok()) return message_without_name(file, error_text(measurement.error()));
  std::string joined;
  for (const std::string& problem : channel_problems(measurement.result())) {
    joined += (joined.empty() ? "" : "; ") + problem;
  }
  return joined;
}

}  // namespace

const std::vector<std::string>& table_columns(bool explain, bool reference) {
  const auto names_of = [](bool explained, bool referenced) {
    std::vector<std::string> names;
    for (const Column& column : column_list(explained, referenced)) names.push_back(column.name);
    return names;
  };
  static const std::vector<std::string> lists[4] = {names_of(false, false), names_of(true, false),
                                                    names_of(false, true), names_of(true, true)};
  return lists[(explain ? 1 : 0) + (reference ? 2 : 0)];
}

std::vector<Cell> table_cells(const std::string& file, const stereo_ratio::Measurement& measurement,
                              bool explain, bool reference) {
  const std::string problem = row_problem(file, measurement);
  return cells_of(Row{file, measurement.ok() ? &measurement.result() : nullptr,
                      row_status(measurement), problem},
                  explain, reference);
}

std::vector<Cell> unmeasured_cells(const std::string& file, const std::string& problem,
                                   bool explain, bool reference) {
  return cells_of(Row{file, nullptr, "error", problem}, explain, reference);
}

const char* row_status(const stereo_ratio::Measurement& measurement) {
  if (!measurement.ok()) return "error";
  const stereo_ratio::Result& result = measurement.result();
  if (result.lead().mismatch_index() != 0 || result.follow().mismatch_index() != 0)
    return "mismatch";
  if (result.lead().cut_index() != 0 || result.follow().cut_index() != 0) return "cut";
  return "ok";
}

}  // namespace app::output
