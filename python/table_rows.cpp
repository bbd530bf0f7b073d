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
  stereo_ratio::ChannelResult channel;
  channel.ratio = field<double>(record, "ratio");
  channel.stream_bytes = field<uint64_t>(record, "stream_bytes");
  channel.verified = field<int32_t>(record, "verified");
  channel.mismatch_index = index_field(record, "mismatch_index");
  channel.coded_values = field<int32_t>(record, "coded_values");
  channel.cut_index = index_field(record, "cut_index");
  channel.defect = field<int32_t>(record, "defect");
  const py::object residual_crc32 = record.attr("residual_crc32");
  const py::object stream_crc32 = record.attr("stream_crc32");
  channel.residual_crc32 = residual_crc32.is_none() ? 0 : residual_crc32.cast<uint32_t>();
  channel.stream_crc32 = stream_crc32.is_none() ? 0 : stream_crc32.cast<uint32_t>();
  channel.rms_dbfs = field<double>(record, "rms_dbfs");
  channel.peak_dbfs = field<double>(record, "peak_dbfs");
  channel.clipped = field<int32_t>(record, "clipped");
  return channel;
}

stereo_ratio::InputInfo input_of(const py::handle& record) {
  stereo_ratio::InputInfo input;
  input.name = bytes_of(record.attr("name"));
  input.format = bytes_of(record.attr("format"));
  input.encoding = bytes_of(record.attr("encoding"));
  input.sample_rate = field<int32_t>(record, "sample_rate");
  input.bits = field<int32_t>(record, "bits");
  input.channels = field<int32_t>(record, "channels");
  input.follow_channel = field<int32_t>(record, "follow_channel") - 1;  // counted from 1
  input.lead_channel = field<int32_t>(record, "lead_channel") - 1;
  input.converted = field<bool>(record, "converted");
  input.format_description = bytes_of(record.attr("format_description"));
  input.frames = field<int32_t>(record, "frames");
  return input;
}

stereo_ratio::RungFigures rung_of(const py::handle& rung) {
  stereo_ratio::RungFigures figures;
  figures.ideal_bits_per_value = field<double>(rung, "ideal_bits_per_value");
  figures.ideal_ratio = field<double>(rung, "ideal_ratio");
  figures.unsolved = field<int32_t>(rung, "unsolved");
  figures.out_of_range_index = index_field(rung, "out_of_range_index");
  figures.coefficient_bits = field<double>(rung, "coefficient_bits");
  return figures;
}

stereo_ratio::ChannelExplanation ladder_of(const py::handle& record) {
  stereo_ratio::ChannelExplanation ladder;
  const py::tuple rungs = record.attr("rungs");
  const std::size_t count = std::min<std::size_t>(rungs.size(), ladder.rungs.size());
  for (std::size_t r = 0; r < count; ++r) ladder.rungs[r] = rung_of(rungs[r]);
  // A rung the record does not have has no figures.
  for (std::size_t r = count; r < ladder.rungs.size(); ++r) {
    ladder.rungs[r].ideal_bits_per_value = ladder.rungs[r].ideal_ratio = NAN;
  }
  ladder.coded_bits_per_value = field<double>(record, "coded_bits_per_value");
  ladder.entropy_bits_per_value = field<double>(record, "entropy_bits_per_value");
  const py::object r4_residuals = record.attr("r4_residuals");
  if (r4_residuals.is_none()) {
    ladder.r4_residuals.ideal_bits_per_value = ladder.r4_residuals.ideal_ratio = NAN;
  } else {
    ladder.r4_residuals = rung_of(r4_residuals);
  }
  return ladder;
}

stereo_ratio::BothChannelsFigure both_of(const py::handle& record) {
  return {field<double>(record, "bits_per_value"), field<double>(record, "ratio")};
}

// Both channels' figures from the record, all NaN (none) when it has none.
stereo_ratio::BothChannelsExplanation both_channels_of(const py::object& record) {
  stereo_ratio::BothChannelsExplanation both;
  if (record.is_none()) {
    for (stereo_ratio::BothChannelsFigure& figure : both.rungs) figure = {NAN, NAN};
    both.r4_residuals = both.coded = both.entropy = {NAN, NAN};
    return both;
  }
  const py::tuple rungs = record.attr("rungs");
  const std::size_t count = std::min<std::size_t>(rungs.size(), both.rungs.size());
  for (std::size_t r = 0; r < count; ++r) both.rungs[r] = both_of(rungs[r]);
  for (std::size_t r = count; r < both.rungs.size(); ++r) both.rungs[r] = {NAN, NAN};
  both.r4_residuals = both_of(record.attr("r4_residuals"));
  both.coded = both_of(record.attr("coded"));
  both.entropy = both_of(record.attr("entropy"));
  return both;
}

stereo_ratio::ReferenceResult reference_of(const py::handle& record) {
  stereo_ratio::ReferenceResult reference;
  reference.coded = true;
  reference.coder = field<std::string>(record, "coder");
  reference.setting = field<std::string>(record, "setting");
  reference.library = field<std::string>(record, "library");
  reference.version = field<std::string>(record, "version");
  reference.vendor = bytes_of(record.attr("vendor"));
  reference.bytes = field<uint64_t>(record, "bytes");
  reference.blocks = field<int64_t>(record, "blocks");
  reference.bits_per_value = field<double>(record, "bits_per_value");
  reference.ratio = field<double>(record, "ratio");
  return reference;
}

// The package's Result record as the library's measurement: every field the module hands out
// but its arrays (the coefficients, the model, the timeline, the ladder's segments), which no
// row holds, so that a column added to the tool's list from any other field reaches Python.
stereo_ratio::Measurement measurement_of(const py::handle& record) {
  stereo_ratio::Measurement measurement;
  stereo_ratio::Result& result = measurement.result;
  result.frames = field<int32_t>(record, "frames");
  result.first_frame = field<int32_t>(record, "first_frame");
  result.lead = channel_of(record.attr("lead"));
  result.follow = channel_of(record.attr("follow"));
  result.checksums = field<bool>(record, "checksums");
  result.input = input_of(record.attr("input"));
  const py::object explanation = record.attr("explanation");
  if (!explanation.is_none()) {
    result.explanation.explained = true;
    result.explanation.per_segment = field<bool>(explanation, "per_segment");
    result.explanation.lead = ladder_of(explanation.attr("lead"));
    result.explanation.follow = ladder_of(explanation.attr("follow"));
    result.explanation.both = both_channels_of(explanation.attr("both"));
  }
  const py::object reference = record.attr("reference");
  if (!reference.is_none()) result.reference = reference_of(reference);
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

}  // namespace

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
        const bool explain = measurement.result.explanation.explained;
        const bool reference = measurement.result.reference.coded;
        return row_dict(app::output::table_cells(measurement.result.input.name, measurement,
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
  // A Result's status, as its row's: "ok", "mismatch" or "cut".
  module.def(
      "row_status",
      [](const py::handle& result) { return app::output::row_status(measurement_of(result)); },
      py::arg("result"));
}
