// table_rows.cpp - the tool's table, bound to Python: the package's COLUMNS and Result.to_row()
// are the tool's own columns and cells (app/entry/stereo_ratio_tool.h), never written again in
// Python, so that a column added to the tool reaches Python too.
//
// A Result in Python is a record the caller may have made or changed (dataclasses.replace), so a
// row is made from the record as it stands: its fields are read back into the library's Result.
#include "table_rows.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"
#include "stereo_ratio_tool.h"

namespace py = pybind11;

namespace {

// A str as the library's bytes: UTF-8, a byte that was not UTF-8 given back (os.fsencode).
std::string bytes_of(const py::handle& text) {
  return text.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
}

// The library's bytes as str, the other way round.
py::object text_of(const std::string& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "surrogateescape");
}

template <typename T>
T field(const py::handle& record, const char* name) {
  return record.attr(name).cast<T>();
}

// An index the package gives None for none, as the library's 0.
int32_t index_field(const py::handle& record, const char* name) {
  const py::object value = record.attr(name);
  return value.is_none() ? 0 : value.cast<int32_t>();
}

stereo_ratio::ChannelResult channel_of(const py::handle& record) {
  const py::object residual_crc32 = record.attr("residual_crc32");
  const py::object stream_crc32 = record.attr("stream_crc32");
  stereo_ratio::ChannelResult channel;
  channel.set_ratio(field<double>(record, "ratio"))
      .set_stream_bytes(field<uint64_t>(record, "stream_bytes"))
      .set_verified(field<int32_t>(record, "verified"))
      .set_mismatch_index(index_field(record, "mismatch_index"))
      .set_coded_values(field<int32_t>(record, "coded_values"))
      .set_cut_index(index_field(record, "cut_index"))
      .set_defect(field<int32_t>(record, "defect"))
      .set_residual_crc32(residual_crc32.is_none() ? 0 : residual_crc32.cast<uint32_t>())
      .set_stream_crc32(stream_crc32.is_none() ? 0 : stream_crc32.cast<uint32_t>())
      .set_rms_dbfs(field<double>(record, "rms_dbfs"))
      .set_peak_dbfs(field<double>(record, "peak_dbfs"))
      .set_clipped(field<int32_t>(record, "clipped"));
  return channel;
}

stereo_ratio::InputInfo input_of(const py::handle& record) {
  stereo_ratio::InputInfo input;
  input.set_name(bytes_of(record.attr("name")))
      .set_format(bytes_of(record.attr("format")))
      .set_encoding(bytes_of(record.attr("encoding")))
      .set_sample_rate(field<int32_t>(record, "sample_rate"))
      .set_bits(field<int32_t>(record, "bits"))
      .set_channels(field<int32_t>(record, "channels"))
      .set_follow_channel(field<int32_t>(record, "follow_channel") - 1)  // counted from 1
      .set_lead_channel(field<int32_t>(record, "lead_channel") - 1)
      .set_converted(field<bool>(record, "converted"))
      .set_format_description(bytes_of(record.attr("format_description")))
      .set_frames(field<int32_t>(record, "frames"))
      .set_file_size(field<int64_t>(record, "file_size"))
      .set_file_mtime_ns(field<int64_t>(record, "file_mtime_ns"));
  return input;
}

stereo_ratio::RungFigures rung_of(const py::handle& rung) {
  stereo_ratio::RungFigures figures;
  figures.set_ideal_bits_per_value(field<double>(rung, "ideal_bits_per_value"))
      .set_ideal_ratio(field<double>(rung, "ideal_ratio"))
      .set_unsolved(field<int32_t>(rung, "unsolved"))
      .set_out_of_range_index(index_field(rung, "out_of_range_index"))
      .set_coefficient_bits(field<double>(rung, "coefficient_bits"));
  return figures;
}

// A rung's figures that are none.
stereo_ratio::RungFigures no_rung_figures() {
  stereo_ratio::RungFigures figures;
  figures.set_ideal_bits_per_value(NAN).set_ideal_ratio(NAN);
  return figures;
}

stereo_ratio::ChannelExplanation ladder_of(const py::handle& record) {
  stereo_ratio::ChannelExplanation ladder;
  const py::tuple rungs = record.attr("rungs");
  const auto count = static_cast<int>(
      std::min<std::size_t>(rungs.size(), static_cast<std::size_t>(stereo_ratio::kRungCount)));
  for (int r = 0; r < count; ++r) {
    ladder.set_rung(static_cast<stereo_ratio::Rung>(r),
                    rung_of(rungs[static_cast<std::size_t>(r)]));
  }
  // A rung the record does not have has no figures.
  for (int r = count; r < stereo_ratio::kRungCount; ++r) {
    ladder.set_rung(static_cast<stereo_ratio::Rung>(r), no_rung_figures());
  }
  ladder.set_coded_bits_per_value(field<double>(record, "coded_bits_per_value"))
      .set_entropy_bits_per_value(field<double>(record, "entropy_bits_per_value"));
  const py::object r4_residuals = record.attr("r4_residuals");
  ladder.set_r4_residuals(r4_residuals.is_none() ? no_rung_figures() : rung_of(r4_residuals));
  return ladder;
}

stereo_ratio::BothChannelsFigure both_figure(double bits_per_value, double ratio) {
  stereo_ratio::BothChannelsFigure figure;
  figure.set_bits_per_value(bits_per_value).set_ratio(ratio);
  return figure;
}

stereo_ratio::BothChannelsFigure both_of(const py::handle& record) {
  return both_figure(field<double>(record, "bits_per_value"), field<double>(record, "ratio"));
}

// Both channels' figures from the record, all NaN (none) when it has none.
stereo_ratio::BothChannelsExplanation both_channels_of(const py::object& record) {
  stereo_ratio::BothChannelsExplanation both;
  if (record.is_none()) {
    for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
      both.set_rung(static_cast<stereo_ratio::Rung>(r), both_figure(NAN, NAN));
    }
    both.set_r4_residuals(both_figure(NAN, NAN))
        .set_coded(both_figure(NAN, NAN))
        .set_entropy(both_figure(NAN, NAN));
    return both;
  }
  const py::tuple rungs = record.attr("rungs");
  const auto count = static_cast<int>(
      std::min<std::size_t>(rungs.size(), static_cast<std::size_t>(stereo_ratio::kRungCount)));
  for (int r = 0; r < count; ++r) {
    both.set_rung(static_cast<stereo_ratio::Rung>(r), both_of(rungs[static_cast<std::size_t>(r)]));
  }
  for (int r = count; r < stereo_ratio::kRungCount; ++r) {
    both.set_rung(static_cast<stereo_ratio::Rung>(r), both_figure(NAN, NAN));
  }
  both.set_r4_residuals(both_of(record.attr("r4_residuals")))
      .set_coded(both_of(record.attr("coded")))
      .set_entropy(both_of(record.attr("entropy")));
  return both;
}

stereo_ratio::ReferenceResult reference_of(const py::handle& record) {
  stereo_ratio::ReferenceResult reference;
  reference.set_coded(true)
      .set_coder(field<std::string>(record, "coder"))
      .set_setting(field<std::string>(record, "setting"))
      .set_library(field<std::string>(record, "library"))
      .set_version(field<std::string>(record, "version"))
      .set_vendor(bytes_of(record.attr("vendor")))
      .set_bytes(field<uint64_t>(record, "bytes"))
      .set_blocks(field<int64_t>(record, "blocks"))
      .set_bits_per_value(field<double>(record, "bits_per_value"))
      .set_ratio(field<double>(record, "ratio"));
  return reference;
}

// The package's Result record as the library's measurement: every field the module hands out
// but its arrays (the coefficients, the model, the timeline, the ladder's segments), which no
// row holds, so that a column added to the tool's list from any other field reaches Python.
stereo_ratio::Measurement measurement_of(const py::handle& record) {
  stereo_ratio::Measurement measurement;
  stereo_ratio::Result& result = measurement.mutable_result();
  result.set_frames(field<int32_t>(record, "frames"))
      .set_first_frame(field<int32_t>(record, "first_frame"))
      .set_lead(channel_of(record.attr("lead")))
      .set_follow(channel_of(record.attr("follow")))
      .set_checksums(field<bool>(record, "checksums"))
      .set_input(input_of(record.attr("input")))
      .set_audio_md5(bytes_of(record.attr("audio_md5")));
  const py::object explanation = record.attr("explanation");
  if (!explanation.is_none()) {
    result.mutable_explanation()
        .set_explained(true)
        .set_per_segment(field<bool>(explanation, "per_segment"))
        .set_lead(ladder_of(explanation.attr("lead")))
        .set_follow(ladder_of(explanation.attr("follow")))
        .set_both(both_channels_of(explanation.attr("both")));
  }
  const py::object reference = record.attr("reference");
  if (!reference.is_none()) result.set_reference(reference_of(reference));
  return measurement;
}

py::object value_of(const app::output::Cell& cell) {
  using Kind = app::output::Cell::Kind;
  switch (cell.kind) {
    case Kind::kInteger:
      return py::int_(cell.integer);
    case Kind::kNumber:
      return py::float_(cell.number);
    case Kind::kText:
      return text_of(cell.text);
    case Kind::kFlag:
      return py::bool_(cell.flag);
    case Kind::kEmpty:
      break;
  }
  return py::none();
}

// A row as a dict of the columns in order, with the values the tool's JSON Lines rows hold:
// int, float, str, bool, and None for an empty cell.
py::dict row_dict(const std::vector<app::output::Cell>& cells, bool explain, bool reference) {
  const std::vector<std::string>& names = app::output::table_columns(explain, reference);
  py::dict row;
  for (std::size_t index = 0; index < cells.size(); ++index) {
    row[py::str(names[index])] = value_of(cells[index]);
  }
  return row;
}

// A Python value as the cell a table holds: int, float (NaN: none), str, bool, None.
app::output::Cell cell_of(const py::handle& value) {
  using Kind = app::output::Cell::Kind;
  app::output::Cell cell;
  if (value.is_none()) return cell;
  if (py::isinstance<py::bool_>(value)) {
    cell.kind = Kind::kFlag;
    cell.flag = value.cast<bool>();
    cell.text = cell.flag ? "true" : "false";
  } else if (py::isinstance<py::int_>(value)) {
    cell.kind = Kind::kInteger;
    cell.integer = value.cast<int64_t>();
    cell.text = std::to_string(cell.integer);
  } else if (py::isinstance<py::float_>(value)) {
    const double number = value.cast<double>();
    if (number != number) return cell;  // NaN: no figure
    cell.kind = Kind::kNumber;
    cell.number = number;
    cell.text = py::repr(value).cast<std::string>();
  } else {
    cell.kind = Kind::kText;
    cell.text = bytes_of(py::str(value));
  }
  return cell;
}

}  // namespace

py::dict table_lines(const std::string& file, const stereo_ratio::Measurement& measurement,
                     bool explain, bool reference) {
  const std::vector<std::string>& names = app::output::table_columns(explain, reference);
  const std::vector<app::output::Cell> cells =
      app::output::table_cells(file, measurement, explain, reference);
  py::dict lines;
  for (const char* format : {"tsv", "csv", "jsonl"}) {
    lines[format] = py::bytes(app::output::table_line(format, names, cells));
  }
  return lines;
}

py::dict measured_row(const std::string& file, const stereo_ratio::Measurement& measurement,
                      bool explain, bool reference) {
  return row_dict(app::output::table_cells(file, measurement, explain, reference), explain,
                  reference);
}

void bind_table_rows(py::module_& module) {
  // The tool's column names in order (explain: with the --explain columns after them;
  // reference: with the --reference columns after those).
  module.def(
      "table_columns",
      [](bool explain, bool reference) {
        return py::tuple(py::cast(app::output::table_columns(explain, reference)));
      },
      py::arg("explain"), py::arg("reference") = false);
  // A Result's row: its input's name as the file, the --explain columns when it was explained,
  // the --reference columns when it has a reference coder's figures.
  module.def(
      "table_row",
      [](const py::handle& result) {
        const stereo_ratio::Measurement measurement = measurement_of(result);
        const bool explain = measurement.result().explanation().explained();
        const bool reference = measurement.result().reference().coded();
        return row_dict(app::output::table_cells(measurement.result().input().name(), measurement,
                                                 explain, reference),
                        explain, reference);
      },
      py::arg("result"));
  // The row of a file that was not measured, problem in its error column; its file column
  // holds file as given, whatever it is (a str, a path).
  module.def(
      "error_row",
      [](const py::object& file, const py::handle& problem) {
        const bool text = py::isinstance<py::str>(file);
        py::dict row = row_dict(
            app::output::unmeasured_cells(text ? bytes_of(file) : "", bytes_of(problem), false),
            false, false);
        row[py::str(app::output::table_columns(false).front())] = file;
        return row;
      },
      py::arg("file"), py::arg("problem"));
  // The corpus summary of rows (lists of values, one per column, as a DataFrame holds them:
  // None for an empty cell), one row or one per group: (its columns, its rows as lists).
  module.def(
      "summarize_rows",
      [](const std::vector<std::string>& columns, const py::list& rows,
         const std::string& group_by) {
        std::vector<std::vector<app::output::Cell>> cells;
        for (const py::handle row : rows) {
          std::vector<app::output::Cell> row_cells;
          for (const py::handle value : row) row_cells.push_back(cell_of(value));
          cells.push_back(std::move(row_cells));
        }
        const app::output::SummaryTable summary =
            app::output::summarize_rows(columns, cells, group_by);
        py::list out;
        for (const std::vector<app::output::Cell>& row : summary.rows) {
          py::list values;
          for (const app::output::Cell& cell : row) values.append(value_of(cell));
          out.append(std::move(values));
        }
        return py::make_tuple(py::tuple(py::cast(summary.columns)), out);
      },
      py::arg("columns"), py::arg("rows"), py::arg("group_by"));
  // A table the tool wrote, read back: a dict of problem, empty, provenance, header (bytes),
  // complete_bytes, and rows, a list of (text as bytes, values as the table holds them).
  module.def(
      "read_table",
      [](const py::bytes& bytes, const std::string& format, bool explain, bool reference) {
        app::output::TableRows table =
            app::output::read_table_rows(bytes, format, explain, reference);
        py::dict out;
        out["problem"] = table.problem;
        out["empty"] = table.empty;
        out["provenance"] = py::bytes(table.provenance);
        out["header"] = py::bytes(table.header);
        out["complete_bytes"] = table.complete_bytes;
        py::list rows;
        for (std::size_t r = 0; r < table.texts.size(); ++r) {
          py::list values;
          for (const app::output::Cell& cell : table.cells[r]) values.append(value_of(cell));
          rows.append(py::make_tuple(py::bytes(table.texts[r]), values));
        }
        out["rows"] = rows;
        return out;
      },
      py::arg("bytes"), py::arg("format"), py::arg("explain"), py::arg("reference") = false);
  module.def(
      "table_header",
      [](const std::string& format, bool explain, bool reference) {
        return py::bytes(app::output::table_header_text(format, explain, reference));
      },
      py::arg("format"), py::arg("explain"), py::arg("reference") = false);
  module.def(
      "table_file_text",
      [](const py::handle& file, const std::string& format) {
        return text_of(app::output::table_file_text(format, bytes_of(file)));
      },
      py::arg("file"), py::arg("format"));
  module.def("file_mtime_text", &app::output::file_mtime_text, py::arg("nanoseconds"));
  // A Result's status, as its row's: "ok", "mismatch" or "cut".
  module.def(
      "row_status",
      [](const py::handle& result) { return app::output::row_status(measurement_of(result)); },
      py::arg("result"));
}
