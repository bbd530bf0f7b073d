// report_test.cpp - table rows byte for byte: every column, what stays empty, durations.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "app/output/messages.h"
#include "app/output/ratio_text.h"
#include "app/output/table_format.h"

namespace {

using app::output::OutputFormat;

// Frames over sample rate, printed with six decimals and a tie rounded up. 1 frame at 2000000 Hz
// is 0.5 microseconds and gives 0.000001, where rounding to even would give 0.000000; 1 frame at
// 2000001 Hz lies just under the tie and gives 0.000000.
TEST(SecondsText, ExactQuotientRoundedToMicrosecondsTieUp) {
  struct Case {
    int64_t frames;
    int32_t sample_rate;
    const char* want;
  };
  const Case kCases[] = {
      {132300, 44100, "3.000000"},
      {3000, 44100, "0.068027"},             // 0.0680272108...: down
      {1, 44100, "0.000023"},                // 0.0000226757...: up
      {1, 2000000, "0.000001"},              // exactly half a microsecond: up
      {1, 2000001, "0.000000"},              // just under half
      {3, 2000000, "0.000002"},              // 1.5 microseconds: up, not to even
      {2147483647, 1, "2147483647.000000"},  // the longest recording at 1 Hz
      {2147483647, 192000, "11184.810661"},  // 11184.8106614583...
      {2147483647, 2147483647, "1.000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.frames) + " / " + std::to_string(c.sample_rate));
    EXPECT_EQ(app::output::seconds_text(c.frames, c.sample_rate), c.want);
  }
}

// The example recording as a 24-bit FLAC file measured with --convert, with a
// follow defect put in to tell the defect columns apart, and levels and an
// excerpt (its second second) that show how those columns are written.
stereo_ratio::Measurement converted_flac() {
  stereo_ratio::Measurement measurement;
  // A reference into measurement: the setters below fill the object that is returned, not a copy.
  stereo_ratio::Result& result = measurement.mutable_result();
  // The excerpt runs to the end of the input: 44100 frames skipped plus 132300 measured are the
  // 176400 input frames set below, or 1 s plus 3 s at 44100 Hz.
  result.set_frames(132300).set_first_frame(44100).set_audio_md5(
      "94772a5776df049b81a7ec9293a80be6");
  // The ratio is stream bytes over two bytes a frame: 129150 * 0.5 / 132300 = 0.488095. Bits per
  // value is not set here; the row derives it from the two counts, 129150 * 8 / 132299 = 7.809583.
  // Dividing by the 132300 frames instead would give 7.809524, so the expected text tells the two
  // divisors apart. No defect is set on this channel, and its column must read 0.
  result.mutable_lead()
      .set_ratio(129150 * 0.5 / 132300)
      .set_stream_bytes(129150)
      .set_verified(132296)
      .set_coded_values(132299)
      .set_peak_dbfs(0.0)  // a sample at -32768
      .set_rms_dbfs(-24.25)
      .set_clipped(3);
  // The figures differ from the lead channel's wherever a swap of the two columns should show;
  // verified and coded values are equal in both. The tiny RMS also separates the formats: a TSV
  // row writes 0.000000, while JSONL keeps -2.384185791015625e-07.
  result.mutable_follow()
      .set_ratio(125017 * 0.5 / 132300)
      .set_stream_bytes(125017)
      .set_verified(132296)
      .set_coded_values(132299)
      .set_defect(2)
      .set_peak_dbfs(-3.5)
      .set_rms_dbfs(-0x1p-22)  // rounds to 0: no minus sign before the zeros
      .set_clipped(0);
  // The duration column comes from the measured frames, 132300 / 44100 = 3 s, not from the 176400
  // frames of the input. The time of -1.5 s splits into -2 s and 500000000 ns, hence 23:59:58.5 on
  // the last day of 1969.
  result.mutable_input()
      .set_format("FLAC")
      .set_encoding("24-bit PCM")
      .set_sample_rate(44100)
      .set_converted(true)
      .set_frames(176400)
      .set_file_size(260507)
      // Before the epoch: the seconds round down, the nanoseconds count up from them.
      .set_file_mtime_ns(-1500000000);
  return measurement;
}

// Each measurement below is a variation on the first, so a row's expected text differs only in the
// fields that its variation touches. The rows are compared as whole strings: column order, number
// spelling and the closing newline all count.
TEST(TableRow, EveryColumnInEveryFormat) {
  stereo_ratio::Measurement flac = converted_flac();

  stereo_ratio::Measurement raw = converted_flac();  // raw input does not say its rate
  // A rate of 0 stands for unknown. Both the rate and the duration that would be divided by it are
  // then left empty in TSV and null in JSONL, rather than written as 0.
  raw.mutable_result()
      .mutable_input()
      .set_format("raw")
      .set_encoding("16-bit PCM")
      .set_sample_rate(0)
      .set_converted(false);

  // The lead channel's coding was cut at its first value: nothing coded in full.
  stereo_ratio::Measurement cut = raw;
  // A nonzero cut index turns the status to cut and fills the error column, yet the measured
  // figures stay in the row. With 0 coded values there is no divisor for bits per value, so that
  // field is empty, while the ratio is still written: 7 * 0.5 / 132300 = 0.000026.
  cut.mutable_result()
      .mutable_lead()
      .set_cut_index(1)
      .set_coded_values(0)
      .set_stream_bytes(7)
      .set_ratio(7 * 0.5 / 132300)
      .set_verified(1);

  // A silent channel has no level: an empty field, null.
  stereo_ratio::Measurement silent = raw;
  // JSON has no number for infinity, so the two levels must become null. Only the follow channel
  // is changed: the lead levels beside them must still be written.
  silent.mutable_result()
      .mutable_follow()
      .set_peak_dbfs(-std::numeric_limits<double>::infinity())
      .set_rms_dbfs(-std::numeric_limits<double>::infinity());

  stereo_ratio::Measurement missing;
  // The message starts with the file name, which the row already has in its first column; the
  // error field holds only what follows "a,b.wav: ". The result is left unset, and its zeros must
  // not appear as figures.
  missing.mutable_error()
      .set_code(stereo_ratio::ErrorCode::kCannotRead)
      .set_message("a,b.wav: cannot open: No such file or directory");

  struct Case {
    const char* what;
    // Held by reference, so the measurements above must outlive the table of cases.
    const stereo_ratio::Measurement& measurement;
    const char* tsv;
    // Null where the JSONL row is not compared.
    const char* jsonl;
  };
  // A row has 30 fields and so 29 tabs, even when nothing was measured. TSV fields follow the
  // order of the JSONL keys; ratios and levels have six decimals in TSV and full precision in
  // JSONL.
  const Case kCases[] = {
      {"converted FLAC", flac,
       "a,b.wav\t132300\t0.488095\t0.472475\t132296\t132296\tok\t\t0\t2\t44100\t3.000000\tFLAC"
       "\t24-bit PCM\ttrue\t7.809583\t7.559664\t0.000000\t-3.500000\t-24.250000\t0.000000\t3\t0"
       "\t44100\t176400\t129150\t125017\t94772a5776df049b81a7ec9293a80be6\t260507\t1969-12-31T23:"
       "59:58.500000000Z\n",
       R"({"file":"a,b.wav","frames":132300,"lead_ratio":0.4880952380952381,)"
       R"("follow_ratio":0.4724754346182918,"lead_verified":132296,"follow_verified":132296,)"
       R"("status":"ok","error":null,"lead_defect":0,"follow_defect":2,"sample_rate":44100,)"
       R"("duration":3.0,"container":"FLAC","encoding":"24-bit PCM","converted":true,)"
       R"("lead_bits_per_value":7.8095828388725534,"follow_bits_per_value":7.559664094210841,)"
       R"("lead_peak_dbfs":0.0,"follow_peak_dbfs":-3.5,"lead_rms_dbfs":-24.25,)"
       R"("follow_rms_dbfs":-2.384185791015625e-07,"lead_clipped":3,"follow_clipped":0,)"
       R"("first_frame":44100,"input_frames":176400,"lead_stream_bytes":129150,"follow_stream_bytes":125017,)"
       R"("audio_md5":"94772a5776df049b81a7ec9293a80be6","file_size":260507,)"
       R"("file_mtime":"1969-12-31T23:59:58.500000000Z"})"
       "\n"},
      {"raw: no rate, no duration", raw,
       "a,b.wav\t132300\t0.488095\t0.472475\t132296\t132296\tok\t\t0\t2\t\t\traw\t16-bit PCM"
       "\tfalse\t7.809583\t7.559664\t0.000000\t-3.500000\t-24.250000\t0.000000\t3\t0\t44100"
       "\t176400\t129150\t125017\t94772a5776df049b81a7ec9293a80be6\t260507\t1969-12-31T23:59:58."
       "500000000Z\n",
       nullptr},
      {"a silent channel: no level", silent,
       "a,b.wav\t132300\t0.488095\t0.472475\t132296\t132296\tok\t\t0\t2\t\t\traw\t16-bit PCM"
       "\tfalse\t7.809583\t7.559664\t0.000000\t\t-24.250000\t\t3\t0\t44100\t176400"
       "\t129150\t125017\t94772a5776df049b81a7ec9293a80be6\t260507\t1969-12-31T23:59:58."
       "500000000Z\n",
       R"({"file":"a,b.wav","frames":132300,"lead_ratio":0.4880952380952381,)"
       R"("follow_ratio":0.4724754346182918,"lead_verified":132296,"follow_verified":132296,)"
       R"("status":"ok","error":null,"lead_defect":0,"follow_defect":2,"sample_rate":null,)"
       R"("duration":null,"container":"raw","encoding":"16-bit PCM","converted":false,)"
       R"("lead_bits_per_value":7.8095828388725534,"follow_bits_per_value":7.559664094210841,)"
       R"("lead_peak_dbfs":0.0,"follow_peak_dbfs":null,"lead_rms_dbfs":-24.25,)"
       R"("follow_rms_dbfs":null,"lead_clipped":3,"follow_clipped":0,"first_frame":44100,)"
       R"("input_frames":176400,"lead_stream_bytes":129150,"follow_stream_bytes":125017,)"
       R"("audio_md5":"94772a5776df049b81a7ec9293a80be6","file_size":260507,)"
       R"("file_mtime":"1969-12-31T23:59:58.500000000Z"})"
       "\n"},
      {"cut at the first value: no lead bits per value", cut,
       "a,b.wav\t132300\t0.000026\t0.472475\t1\t132296\tcut\tlead channel could not be coded "
       "past index 1: a bit symbol there met an empty interval (the value is far longer than "
       "any code the model was counted on)\t0\t2\t\t\traw\t16-bit PCM\tfalse\t\t7.559664"
       "\t0.000000\t-3.500000\t-24.250000\t0."
       "000000\t3\t0\t44100\t176400\t7\t125017\t94772a5776df049b81a7ec9293a80be6\t260507\t1969-12-"
       "31T23:59:58.500000000Z\n",
       nullptr},
      {"not measured: only file, status and error", missing,
       "a,b.wav\t\t\t\t\t\terror\tcannot open: No such file or directory\t\t\t\t\t\t\t\t\t"
       "\t\t\t\t\t\t\t\t\t\t\t\t\t\n",
       R"({"file":"a,b.wav","frames":null,"lead_ratio":null,"follow_ratio":null,)"
       R"("lead_verified":null,"follow_verified":null,"status":"error",)"
       R"("error":"cannot open: No such file or directory","lead_defect":null,)"
       R"("follow_defect":null,"sample_rate":null,"duration":null,"container":null,)"
       R"("encoding":null,"converted":null,"lead_bits_per_value":null,)"
       R"("follow_bits_per_value":null,"lead_peak_dbfs":null,"follow_peak_dbfs":null,)"
       R"("lead_rms_dbfs":null,"follow_rms_dbfs":null,"lead_clipped":null,)"
       R"("follow_clipped":null,"first_frame":null,"input_frames":null,)"
       R"("lead_stream_bytes":null,"follow_stream_bytes":null,"audio_md5":null,)"
       R"("file_size":null,"file_mtime":null})"
       "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string tsv = app::output::table_row(OutputFormat::kTsv, "a,b.wav", c.measurement);
    EXPECT_EQ(tsv, c.tsv);
    if (c.jsonl != nullptr) {
      EXPECT_EQ(app::output::table_row(OutputFormat::kJsonl, "a,b.wav", c.measurement), c.jsonl);
    }
    // CSV holds the same fields: the name quoted for its comma, the rest as they are.
    std::string csv = tsv.substr(tsv.find('\t'));
    // Swapping tabs for commas gives the right CSV only while no field after the name needs
    // quoting. A case whose error text holds a comma or a quote would need its own expected
    // string.
    for (char& ch : csv) ch = ch == '\t' ? ',' : ch;
    EXPECT_EQ(app::output::table_row(OutputFormat::kCsv, "a,b.wav", c.measurement),
              "\"a,b.wav\"" + csv);
  }
}

// Each rung whose values do not fit the model says which channel failed and
// where; the other channel has no figures either, and the note says why.
TEST(LadderNotes, NameTheChannelThatFailedAndWhyTheOtherHasNoFigures) {
  struct Case {
    // Index of the first value that does not fit, as the note reports it; 0 means that the
    // channel's values fit.
    int32_t lead;
    int32_t follow;
    const char* want;  // nullptr: no note
  };
  const Case kCases[] = {
      {0, 0, nullptr},
      {40, 0,
       "note: R4 refitted per segment has no figures in either channel: the lead channel's value "
       "at index 40 is too large for the model's 24 positions; the follow channel's values fit, "
       "but the model is counted over both channels' values"},
      {0, 7,
       "note: R4 refitted per segment has no figures in either channel: the follow channel's "
       "value at index 7 is too large for the model's 24 positions; the lead channel's values "
       "fit, but the model is counted over both channels' values"},
      {40, 7,
       "note: R4 refitted per segment has no figures in either channel: the lead channel's value "
       "at index 40 and the follow channel's at index 7 are too large for the model's 24 "
       "positions"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.lead << " " << c.follow);
    // A fresh result for each case, so no index carries over from the case before.
    stereo_ratio::Result result;
    // Only the per-segment rung is given an index; the other rungs keep their defaults and must
    // add no note.
    stereo_ratio::Explanation& explanation = result.mutable_explanation().set_explained(true);
    explanation.mutable_lead()
        .mutable_rung(stereo_ratio::Rung::kPerSegment)
        .set_out_of_range_index(c.lead);
    explanation.mutable_follow()
        .mutable_rung(stereo_ratio::Rung::kPerSegment)
        .set_out_of_range_index(c.follow);
    const std::vector<std::string> notes = app::output::ladder_notes(result);
    // The whole list is compared: two failing channels share one note, and a case without a
    // failure must give an empty list, not an empty string.
    EXPECT_EQ(notes,
              c.want == nullptr ? std::vector<std::string>() : std::vector<std::string>{c.want});
  }
}

}  // namespace
