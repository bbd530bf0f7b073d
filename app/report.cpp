// report.cpp - a measured file as the tool prints it: ratio lines, table rows, problem lines.
#include "app/report.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/ratio_text.h"

namespace app {
namespace {

// Today's columns first, in their places, so that scripts reading by position
// keep working; later columns only ever go after them.
constexpr const char* kColumns[] = {"file",
                                    "frames",
                                    "lead_ratio",
                                    "follow_ratio",
                                    "lead_verified",
                                    "follow_verified",
                                    "status",
                                    "error",
                                    "lead_defect",
                                    "follow_defect",
                                    "sample_rate",
                                    "duration",
                                    "container",
                                    "encoding",
                                    "converted",
                                    "lead_bits_per_value",
                                    "follow_bits_per_value",
                                    "lead_peak_dbfs",
                                    "follow_peak_dbfs",
                                    "lead_rms_dbfs",
                                    "follow_rms_dbfs",
                                    "lead_clipped",
                                    "follow_clipped",
                                    "first_frame",
                                    "input_frames"};

// With --explain, after every other column: each rung's ideal bits per value,
// lead then follow, and the entropy of the values coded.
constexpr const char* kExplainColumns[] = {
    "lead_r0_bits_per_value",   "follow_r0_bits_per_value",    "lead_r1_bits_per_value",
    "follow_r1_bits_per_value", "lead_r2_bits_per_value",      "follow_r2_bits_per_value",
    "lead_r3_bits_per_value",   "follow_r3_bits_per_value",    "lead_r4_bits_per_value",
    "follow_r4_bits_per_value", "lead_entropy_bits_per_value", "follow_entropy_bits_per_value"};

// The rungs the lines and tables show: R0 .. R4, until they show R5 too.
constexpr int kRungsShown = static_cast<int>(stereo_ratio::Rung::kAdaptive);

// The explanation's figures in kExplainColumns' order.
std::vector<double> explain_figures(const stereo_ratio::Explanation& explanation) {
  // Two figures for each rung shown, then the two entropies: 5 * 2 + 2 = 12, one for each name in
  // kExplainColumns. json_row and table_row match the figures to the names by position alone, so
  // the order of the pushes and the order of the names have to change together.
  std::vector<double> values;
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<std::size_t>(r);
    values.push_back(explanation.lead.rungs[rung].ideal_bits_per_value);
    values.push_back(explanation.follow.rungs[rung].ideal_bits_per_value);
  }
  values.push_back(explanation.lead.entropy_bits_per_value);
  values.push_back(explanation.follow.entropy_bits_per_value);
  return values;
}

// The problem a row's error column holds: why it was not measured, or what
// went wrong in a channel; "" when nothing did.
std::string row_problem(const std::string& file, const stereo_ratio::Measurement& measurement) {
  // An unmeasured file has no channel results worth reading, so its error is the whole answer. The
  // name is cut off the front because the row's first column already holds it.
  if (!measurement.ok()) return message_without_name(file, error_text(measurement.error));
  std::string joined;
  for (const std::string& problem : channel_problems(measurement.result)) {
    // The separator goes before every problem but the first, so two problems read "a; b" and a
    // single one stands bare.
    joined += (joined.empty() ? "" : "; ") + problem;
  }
  return joined;
}

// A level as the text tables write it: six decimals, empty for silence (-infinity).
std::string level_text(double dbfs) { return std::isfinite(dbfs) ? decibels_text(dbfs) : ""; }

// Builds one line of a text table, the header as well as the rows. Each field is escaped by the
// rules of its format before it is joined, so a separator inside a file name cannot shift the
// columns after it.
std::string text_row(OutputFormat format, const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    // Written between fields, even empty ones: n fields give n - 1 separators, and a reader going
    // by position finds each column where the header puts it.
    if (index != 0) row += format == OutputFormat::kTsv ? '\t' : ',';
    row += format == OutputFormat::kTsv ? tsv_field(fields[index]) : csv_field(fields[index]);
  }
  return row + "\n";
}

}  // namespace

// The words error_text hands to error_message, so that an error with a wording names this tool's
// own options.
const stereo_ratio::Terms kCommandLineTerms = {"--convert", "--raw", "--channels FOLLOW,LEAD", 1};

// Two kinds of error: one without a wording carries a finished message, which passes unchanged;
// any other is phrased with kCommandLineTerms.
std::string error_text(const stereo_ratio::Error& error) {
  if (error.wording.empty()) return error.message;
  return stereo_ratio::error_message(error, kCommandLineTerms);
}

// One word for the whole file, the gravest first: an error hides everything else, and a mismatch
// in either channel outranks a cut in either. A lead channel cut at index 500 beside a follow
// channel with a mismatch gives "mismatch"; row_problem still lists both. An index of 0 means that
// nothing happened.
const char* row_status(const stereo_ratio::Measurement& measurement) {
  if (!measurement.ok()) return "error";
  const stereo_ratio::Result& result = measurement.result;
  if (result.lead.mismatch_index != 0 || result.follow.mismatch_index != 0) return "mismatch";
  if (result.lead.cut_index != 0 || result.follow.cut_index != 0) return "cut";
  return "ok";
}

bool measured_cleanly(const stereo_ratio::Measurement& measurement) {
  // Made a std::string because == between two char pointers would compare addresses, not letters.
  return std::string(row_status(measurement)) == "ok";
}

// The two tests are independent, so a channel both cut and mismatched yields two sentences, the
// cut first. An empty list means that neither index was set.
std::vector<std::string> channel_problems(const char* name,
                                          const stereo_ratio::ChannelResult& channel) {
  std::vector<std::string> problems;
  if (channel.cut_index != 0) {
    problems.push_back(std::string(name) + " channel could not be coded past index " +
                       std::to_string(channel.cut_index) +
                       ": a bit symbol there met an empty interval (the value is far longer "
                       "than any code the model was counted on)");
  }
  if (channel.mismatch_index != 0) {
    problems.push_back(std::string(name) + " channel failed verification at index " +
                       std::to_string(channel.mismatch_index) +
                       ": the decoded value differs from the coded one");
  }
  return problems;
}

std::vector<std::string> channel_problems(const stereo_ratio::Result& result) {
  std::vector<std::string> problems = channel_problems("lead", result.lead);
  // The list returned by the call lives until the loop ends, so its strings can be moved out of it
  // instead of copied.
  for (std::string& problem : channel_problems("follow", result.follow)) {
    problems.push_back(std::move(problem));
  }
  return problems;
}

std::vector<std::string> input_notes(const stereo_ratio::Result& result, bool conversion_note) {
  std::vector<std::string> notes;
  const stereo_ratio::InputInfo& input = result.input;
  if (conversion_note && input.converted) {
    notes.push_back("note: measured after converting " + input.encoding +
                    " to 16 bits (rounded to the nearest value, no dither)");
  }
  // A negative header_frames takes no part in the comparison, while 0 does: a header giving 0
  // frames before 1500 frames of audio is noted. With 1000 in the header and 1500 in the input,
  // the ending depends on result.frames: 1500 says that all of it was measured, 400 speaks of an
  // excerpt.
  if (input.header_frames >= 0 && input.header_frames < input.frames) {
    notes.push_back("note: the header gives " + std::to_string(input.header_frames) +
                    (input.header_frames == 1 ? " frame" : " frames") +
                    ", but the audio goes on to " + std::to_string(input.frames) +
                    (input.frames == result.frames ? ": all of it was measured"
                                                   : ": the excerpt was taken from all of it"));
  }
  return notes;
}

std::string predictor_note(const char* name, const stereo_ratio::ChannelResult& channel,
                           int32_t frames) {
  // The defect alone decides whether there is a note; frames serves just to choose which reason it
  // gives.
  if (channel.defect <= 0) return "";
  // With fewer than 32 frames there is no row to fit; otherwise the system
  // is singular, which identical channels and a silent one make it.
  const char* why = frames < 32 ? "a recording of fewer than 32 frames gives no rows to fit them"
                                : "its least-squares system is singular, as when the two "
                                  "channels are identical or one is silent";
  return std::string("note: ") + name + " channel: " + std::to_string(channel.defect) + " of its " +
         std::to_string(channel.coefficients.size()) + " predictor coefficients are unsolved (" +
         why + "), so every prediction is 0 and the channel is coded as its raw samples";
}

// Takes one leading "FILE: " off a message, for places that show the name themselves: with file
// "a.wav", "a.wav: is empty" becomes "is empty". The name anywhere else in the message stays.
std::string message_without_name(const std::string& file, const std::string& message) {
  const std::string prefix = file + ": ";
  // A message shorter than the prefix is compared over the length it has and comes out unequal, so
  // it is returned whole; substr is reached only when the prefix is really there.
  if (message.compare(0, prefix.size(), prefix) == 0) return message.substr(prefix.size());
  return message;
}

std::string ratio_lines(const stereo_ratio::Result& result) {
  return ratio_line(result.lead.ratio) + ratio_line(result.follow.ratio);
}

// The caller makes sure that coded_values is above 0, as json_row and table_row do before they
// call. A stream of 1000 bytes for 4000 values gives 8000 / 4000 = 2 bits per value.
double bits_per_value(const stereo_ratio::ChannelResult& channel) {
  // Both operands are exact doubles (far below 2^53), so the quotient is
  // rounded once, as the ratio is.
  return static_cast<double>(channel.stream_bytes * 8) / static_cast<double>(channel.coded_values);
}

// Needs a sample rate above 0, since it is the divisor; table_row leaves the cell empty otherwise.
// Integer arithmetic keeps the text the same on every platform.
std::string seconds_text(int64_t frames, int32_t sample_rate) {
  // round_half_up(frames * 10^6 / rate) = floor((2 * frames * 10^6 + rate) / (2 * rate)),
  // exact in 64 bits: frames < 2^31, so the numerator stays below 2^53.
  const int64_t rate = sample_rate;
  // One frame at 44100 Hz: (2000000 + 44100) / 88200 = 23 after truncation, where the exact value
  // is 22.68 microseconds.
  const int64_t micros = (2 * frames * 1000000 + rate) / (2 * rate);
  char text[32];
  // The fraction is padded to six digits; without the zeros, 23 microseconds would read as 0.23
  // instead of 0.000023.
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / 1000000, micros % 1000000);
  return text;
}

// Builds the row as an object whose keys keep the order they are assigned in, which is how the
// fields follow kColumns. The names are spelled out again here, so a new column has to be added
// both there and here, and in table_row. Each key is present for an unmeasured file too, with null
// where there is nothing to tell.
nlohmann::ordered_json json_row(const std::string& file,
                                const stereo_ratio::Measurement& measurement, bool explain) {
  using Json = nlohmann::ordered_json;
  Json row;
  row["file"] = file;
  const bool measured = measurement.ok();
  const stereo_ratio::Result& result = measurement.result;
  const stereo_ratio::InputInfo& input = result.input;
  // A measured column, or null for a file that was not measured.
  const auto measured_value = [measured](const Json& value) {
    // The argument is evaluated before this test, so the result's fields are read even for a file
    // that failed; their values are then dropped in favour of null.
    return measured ? value : Json(nullptr);
  };
  const auto bits_or_null = [&](const stereo_ratio::ChannelResult& channel) {
    // The count is tested before bits_per_value runs, which keeps a channel without coded values
    // from dividing by zero.
    return measured && channel.coded_values > 0 ? Json(bits_per_value(channel)) : Json(nullptr);
  };
  // A rate of 0 or less counts as unknown and empties both columns that depend on it, sample_rate
  // and duration.
  const bool rate_known = measured && input.sample_rate > 0;
  row["frames"] = measured_value(result.frames);
  row["lead_ratio"] = measured_value(result.lead.ratio);
  row["follow_ratio"] = measured_value(result.follow.ratio);
  row["lead_verified"] = measured_value(result.lead.verified);
  row["follow_verified"] = measured_value(result.follow.verified);
  row["status"] = row_status(measurement);
  const std::string problem = row_problem(file, measurement);
  // Not tied to measured: a file that was measured but has a cut or mismatched channel carries its
  // problems here beside its figures.
  row["error"] = problem.empty() ? Json(nullptr) : Json(problem);
  row["lead_defect"] = measured_value(result.lead.defect);
  row["follow_defect"] = measured_value(result.follow.defect);
  row["sample_rate"] = rate_known ? Json(input.sample_rate) : Json(nullptr);
  // Both are exact doubles, so the quotient is the double nearest the duration.
  row["duration"] =
      rate_known ? Json(static_cast<double>(result.frames) / static_cast<double>(input.sample_rate))
                 : Json(nullptr);
  row["container"] = measured_value(input.format);
  row["encoding"] = measured_value(input.encoding);
  row["converted"] = measured_value(input.converted);
  row["lead_bits_per_value"] = bits_or_null(result.lead);
  row["follow_bits_per_value"] = bits_or_null(result.follow);
  // Silence has no level: -infinity, which JSON cannot hold, is null.
  const auto level = [measured](double dbfs) {
    return measured && std::isfinite(dbfs) ? Json(dbfs) : Json(nullptr);
  };
  row["lead_peak_dbfs"] = level(result.lead.peak_dbfs);
  row["follow_peak_dbfs"] = level(result.follow.peak_dbfs);
  row["lead_rms_dbfs"] = level(result.lead.rms_dbfs);
  row["follow_rms_dbfs"] = level(result.follow.rms_dbfs);
  row["lead_clipped"] = measured_value(result.lead.clipped);
  row["follow_clipped"] = measured_value(result.follow.clipped);
  row["first_frame"] = measured_value(result.first_frame);
  row["input_frames"] = measured_value(input.frames);
  if (explain) {
    const std::vector<double> values =
        measured ? explain_figures(result.explanation) : std::vector<double>();
    for (std::size_t k = 0; k < std::size(kExplainColumns); ++k) {
      // The order of the tests matters: values is empty for an unmeasured file, and measured being
      // false stops the expression before values[k] is read.
      row[kExplainColumns[k]] =
          measured && std::isfinite(values[k]) ? Json(values[k]) : Json(nullptr);
    }
  }
  return row;
}

std::string table_header(OutputFormat format, bool explain) {
  // JSON rows carry their names in every object, so there is no header to write.
  if (format == OutputFormat::kJsonl) return "";
  std::vector<std::string> names(std::begin(kColumns), std::end(kColumns));
  // Appended after all the regular columns, so asking for the explanation moves none of them.
  if (explain) names.insert(names.end(), std::begin(kExplainColumns), std::end(kExplainColumns));
  return text_row(format, names);
}

std::string table_row(OutputFormat format, const std::string& file,
                      const stereo_ratio::Measurement& measurement, bool explain) {
  // An indent of -1 puts the object on a single line, and JSON escapes a line break within a
  // string, so each row takes exactly one line whatever the file is called.
  if (format == OutputFormat::kJsonl) {
    // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
    return json_row(file, measurement, explain)
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
  }
  // Starts with every cell empty, one for each name in kColumns. Whatever is not filled in below
  // stays an empty cell, so the row of a failed file is as wide as any other. The indices below
  // are positions in kColumns.
  std::vector<std::string> fields(std::size(kColumns));
  fields[0] = file;
  if (measurement.ok()) {
    const stereo_ratio::Result& result = measurement.result;
    fields[1] = std::to_string(result.frames);
    fields[2] = ratio_text(result.lead.ratio);
    fields[3] = ratio_text(result.follow.ratio);
    fields[4] = std::to_string(result.lead.verified);
    fields[5] = std::to_string(result.follow.verified);
  }
  // Outside the blocks for measured files, because these two cells are what a failed file has to
  // say.
  fields[6] = row_status(measurement);
  fields[7] = row_problem(file, measurement);
  if (measurement.ok()) {
    const stereo_ratio::Result& result = measurement.result;
    const stereo_ratio::InputInfo& input = result.input;
    fields[8] = std::to_string(result.lead.defect);
    fields[9] = std::to_string(result.follow.defect);
    if (input.sample_rate > 0) {
      fields[10] = std::to_string(input.sample_rate);
      fields[11] = seconds_text(result.frames, input.sample_rate);
    }
    fields[12] = input.format;
    fields[13] = input.encoding;
    fields[14] = input.converted ? "true" : "false";
    // Tested first for the same reason as in json_row: without coded values there is nothing to
    // divide by, and the cell stays empty.
    if (result.lead.coded_values > 0) fields[15] = ratio_text(bits_per_value(result.lead));
    if (result.follow.coded_values > 0) fields[16] = ratio_text(bits_per_value(result.follow));
    fields[17] = level_text(result.lead.peak_dbfs);
    fields[18] = level_text(result.follow.peak_dbfs);
    fields[19] = level_text(result.lead.rms_dbfs);
    fields[20] = level_text(result.follow.rms_dbfs);
    fields[21] = std::to_string(result.lead.clipped);
    fields[22] = std::to_string(result.follow.clipped);
    fields[23] = std::to_string(result.first_frame);
    fields[24] = std::to_string(input.frames);
  }
  if (explain) {
    // An unmeasured file gets as many NaNs as there are explain columns, and each becomes an empty
    // cell below, so its row keeps the header's width.
    const std::vector<double> values = measurement.ok()
                                           ? explain_figures(measurement.result.explanation)
                                           : std::vector<double>(std::size(kExplainColumns), NAN);
    for (const double value : values) {
      fields.push_back(std::isfinite(value) ? ratio_text(value) : std::string());
    }
  }
  return text_row(format, fields);
}

// Strips a result of what was worked out segment by segment, leaving the ratios, the verification
// counts and the whole-recording rungs as they are. The timeline goes in every case; the rest only
// if per_segment was set, so a second call changes nothing more.
void leave_out_segments(stereo_ratio::Result& result) {
  result.timeline = stereo_ratio::Timeline{};
  stereo_ratio::Explanation& explanation = result.explanation;
  if (!explanation.per_segment) return;
  explanation.per_segment = false;
  // The per-segment rungs as a measurement without segments has them: no figures.
  const auto no_figures = [](stereo_ratio::RungFigures& figures) {
    // Resetting to the defaults is not enough: the figures must be NaN, since the writers here
    // test with isfinite and turn NaN into "-", null or an empty cell, while a plain number would
    // be printed as a measurement.
    figures = stereo_ratio::RungFigures{};
    figures.ideal_bits_per_value = NAN;
    figures.ideal_ratio = NAN;
  };
  for (stereo_ratio::ChannelExplanation* channel : {&explanation.lead, &explanation.follow}) {
    for (const stereo_ratio::Rung rung :
         {stereo_ratio::Rung::kPerSegment, stereo_ratio::Rung::kAdaptive}) {
      no_figures(channel->rungs[static_cast<std::size_t>(rung)]);
    }
    no_figures(channel->r4_residuals);
    // Empties each inner list but leaves the container of lists at its size, so indexing it by
    // rung still works.
    for (std::vector<double>& figures : channel->segment_bits_per_value) figures.clear();
    channel->r4_residuals_segment_bits_per_value.clear();
    channel->segment_unsolved.clear();
    channel->segment_entropy_bits_per_value.clear();
    channel->r4_segment_entropy_bits_per_value.clear();
  }
  for (const stereo_ratio::Rung rung :
       {stereo_ratio::Rung::kPerSegment, stereo_ratio::Rung::kAdaptive}) {
    // The figures for both channels together are kept apart from those of each channel and need
    // blanking too, or they would outlive the parts they belong to.
    explanation.both.rungs[static_cast<std::size_t>(rung)] = {NAN, NAN};
  }
  explanation.both.r4_residuals = {NAN, NAN};
  explanation.correlation.clear();
  explanation.side_rms_dbfs.clear();
}

// Lays the figures out as a fixed-width table: labels padded on the right to 26 characters, two
// columns of 12 padded on the left. It does not ask whether the result was explained; a figure
// that is not finite simply shows as "-".
std::string ladder_lines(const stereo_ratio::Result& result) {
  const stereo_ratio::Explanation& explanation = result.explanation;
  // Six decimals, as the tables write bits per value; "-" for no figure.
  const auto cell = [](double value) {
    std::string text = std::isfinite(value) ? ratio_text(value) : "-";
    // The sizes are unsigned, so 12 - 13 would wrap round to an enormous count; the test gives no
    // padding instead, and a longer text pushes the line out. "2.125000" has 8 characters and gets
    // 4 spaces.
    return std::string(text.size() < 12 ? 12 - text.size() : 0, ' ') + text;
  };
  const auto line = [&](const std::string& label, double lead, double follow) {
    return label + std::string(label.size() < 26 ? 26 - label.size() : 0, ' ') + cell(lead) +
           cell(follow) + "\n";
  };
  // The heading follows the same widths by hand: 14 letters and spaces plus 12 make the 26 of a
  // label, and "lead" and "follow" each end a column of 12. Changing a width in the lambdas means
  // changing it here.
  std::string lines = "Bits per value" + std::string(12, ' ') + "        lead      follow\n";
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const auto index = static_cast<std::size_t>(r);
    lines += line(std::string(stereo_ratio::rung_name(rung)) + " " + stereo_ratio::rung_title(rung),
                  explanation.lead.rungs[index].ideal_bits_per_value,
                  explanation.follow.rungs[index].ideal_bits_per_value);
  }
  // Two lines beyond the rungs, for comparing R3's ideal figure with what the coder really spent
  // and with the entropy of its values.
  lines += line("R3 as coded", explanation.lead.coded_bits_per_value,
                explanation.follow.coded_bits_per_value);
  lines += line("R3 entropy", explanation.lead.entropy_bits_per_value,
                explanation.follow.entropy_bits_per_value);
  return lines;
}

// Explains the gaps ladder_lines leaves: one note for each rung shown where a channel has a value
// the model cannot hold. Without an explanation there is nothing to account for and the list is
// empty.
std::vector<std::string> ladder_notes(const stereo_ratio::Result& result) {
  const stereo_ratio::Explanation& explanation = result.explanation;
  std::vector<std::string> notes;
  if (!explanation.explained) return notes;
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const auto index = static_cast<std::size_t>(r);
    const int32_t lead = explanation.lead.rungs[index].out_of_range_index;
    const int32_t follow = explanation.follow.rungs[index].out_of_range_index;
    // An index of 0 means that all the channel's values fit, so a rung with two zeros needs no
    // note.
    if (lead == 0 && follow == 0) continue;
    std::string note = std::string("note: ") + stereo_ratio::rung_name(rung) + " " +
                       stereo_ratio::rung_title(rung) + " has no figures in either channel: ";
    if (lead != 0 && follow != 0) {
      note += "the lead channel's value at index " + std::to_string(lead) +
              " and the follow channel's at index " + std::to_string(follow) +
              " are too large for the model's 24 positions";
    } else {
      // Exactly one index is set here, as both and neither were dealt with above. With lead 0 and
      // follow 57, the note blames the follow channel at index 57 and adds that the lead channel's
      // values fit.
      const bool lead_failed = lead != 0;
      note += std::string("the ") + (lead_failed ? "lead" : "follow") +
              " channel's value at index " + std::to_string(lead_failed ? lead : follow) +
              " is too large for the model's 24 positions; the " +
              (lead_failed ? "follow" : "lead") +
              " channel's values fit, but the model is counted over both channels' values";
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

// Keeps a field on one line and in one column by writing tabs and line breaks as two characters.
// The backslash is doubled as well, so that the text can be turned back: a real tab becomes \t,
// while a backslash followed by a t becomes \\t.
std::string tsv_field(const std::string& text) {
  std::string field;
  for (const char c : text) {
    switch (c) {
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      case '\\':
        field += "\\\\";
        break;
      default:
        field += c;
    }
  }
  return field;
}

// Text without a comma, quote or line break goes out unchanged; anything else is wrapped in
// quotes. A line break is kept as it is inside them, so one CSV row may span several lines, unlike
// a TSV row.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) {
    // A quote inside the field is written twice, which is how a CSV reader tells it from the
    // closing one: a"b,c becomes "a""b,c" in the table.
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

}  // namespace app
