// report.h - a measured file as the tool prints it: ratio lines, table rows, problem lines.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {

// A table row's status: "ok" (both channels verified), "mismatch" (a decoded
// value differed from the coded one), "cut" (a channel's coding ended early),
// or "error" (not measured). A mismatch outranks a cut.
const char* row_status(const stereo_ratio::Measurement& measurement);

// Whether the file was measured and both its channels verified.
bool measured_cleanly(const stereo_ratio::Measurement& measurement);

// The problems found in a measured file's channels, one line each without the
// file's name or a newline; empty when both channels verified.
std::vector<std::string> channel_problems(const stereo_ratio::Result& result);
// The same for one channel, named "lead" or "follow".
std::vector<std::string> channel_problems(const char* name,
                                          const stereo_ratio::ChannelResult& channel);

// How the tool names the options the library's messages suggest: --convert,
// --raw, --channels, and channels counted from 1.
extern const stereo_ratio::Terms kCommandLineTerms;

// An error's message in the tool's terms, "FILE: problem" as the library
// words it; the message as it stands for an error the tool made itself.
std::string error_text(const stereo_ratio::Error& error);
// Notes on what a measured file's figures stand for, one line each without the
// file's name or a newline, each beginning "note: ".
//   input_notes: the audio was converted to 16 bits (only with
//     conversion_note: an analysis document says so in its input section);
//     the header understated the length (the whole audio was measured)
//   predictor_note: the channel's least-squares system left coefficients
//     unsolved, so the channel is coded as its raw samples ("" when solved)
std::vector<std::string> input_notes(const stereo_ratio::Result& result, bool conversion_note);
std::string predictor_note(const char* name, const stereo_ratio::ChannelResult& channel,
                           int32_t frames);

// The error message without the leading "FILE: " the library puts in front.
std::string message_without_name(const std::string& file, const std::string& message);

// The two "Compression ratio" lines, lead first.
std::string ratio_lines(const stereo_ratio::Result& result);

// The header row of a TSV or CSV table with its newline; "" for JSON Lines.
//   file frames lead_ratio follow_ratio lead_verified follow_verified status error
//   lead_defect follow_defect sample_rate duration container encoding converted
//   lead_bits_per_value follow_bits_per_value lead_peak_dbfs follow_peak_dbfs
//   lead_rms_dbfs follow_rms_dbfs lead_clipped follow_clipped first_frame input_frames
// and with explain (--explain) lead_r0_bits_per_value follow_r0_bits_per_value
// ... lead_r4_bits_per_value follow_r4_bits_per_value lead_entropy_bits_per_value
// follow_entropy_bits_per_value.
std::string table_header(OutputFormat format, bool explain = false);

// One row with its newline. TSV escapes tab, LF, CR and backslash as \t \n \r
// \\; CSV quotes a field holding a comma, quote, CR or LF and doubles its
// quotes; JSON Lines writes exact doubles, nulls for what was not measured,
// and U+FFFD for bytes that are not UTF-8. The ratios and bits per value of
// TSV and CSV have six decimals, an exact tie rounded up, as the ratio lines;
// their duration is seconds_text. What was not measured is empty (null in
// JSON): every column but file, status and error for a file that was not, the sample rate
// and duration when the input does not say its rate (raw), a channel's bits
// per value when it coded no value in full, a level for silence, a rung's
// figure when it has none. converted is true or false; the levels have six
// decimals in TSV and CSV.
//   IN  format  kTsv, kCsv or kJsonl
//   IN  explain the --explain columns too (the measurement explained, if measured)
std::string table_row(OutputFormat format, const std::string& file,
                      const stereo_ratio::Measurement& measurement, bool explain = false);
// The JSON Lines row as a document, before it is written out.
nlohmann::ordered_json json_row(const std::string& file,
                                const stereo_ratio::Measurement& measurement, bool explain = false);

// Takes the timeline out of a result, and with it the figures the ladder has
// per segment (the per-segment rung and every segment's figures).
void leave_out_segments(stereo_ratio::Result& result);

// The ladder as lines after the two ratio lines (--explain): a heading, then
// each rung's ideal bits per value, R3 as coded and R3's entropy, lead and
// follow, six decimals or "-" where there is no figure.
std::string ladder_lines(const stereo_ratio::Result& result);

// Why a rung of the ladder has no figures, one note a rung, without the file's
// name or a newline, each beginning "note: ": which channel's value does not
// fit the model, and, when the other channel's do, that the rung has none in
// that channel either (their one model is counted over both channels' values).
std::vector<std::string> ladder_notes(const stereo_ratio::Result& result);

// Stream bits per value coded in full, 8 * stream_bytes / coded_values, one
// rounding.
//   IN  channel  coded_values > 0
double bits_per_value(const stereo_ratio::ChannelResult& channel);

// frames / sample_rate seconds as the text tables write it: the exact
// quotient rounded to six decimals, a tie up ("3.000000", "0.000023").
//   IN  frames 0 .. 2^31 - 1, sample_rate > 0
std::string seconds_text(int64_t frames, int32_t sample_rate);

// Escapes for the text tables, exposed for their tests.
std::string tsv_field(const std::string& text);
std::string csv_field(const std::string& text);

}  // namespace app
