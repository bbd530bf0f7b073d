// analyze_test.cpp - the --analyze document from the built tool, against the reference values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/output/ratio_text.h"
#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/common/md5.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::split;
using testing_support::TempDir;
using testing_support::ToolRun;

const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;
const std::string kFixtures = FIXTURES_DIR;

// The two lines the plain run prints, rebuilt from the document's ratios.
std::string ratio_lines(const Json& document) {
  std::string lines;
  for (const char* channel : {"lead", "follow"}) {
    lines += "Compression ratio " +
             app::output::format_fixed6_half_up(document[channel]["ratio"].get<double>()) + "\n";
  }
  return lines;
}

TEST(Analyze, ReferenceRecordingsGiveTheirExactDocument) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  ASSERT_GE(vectors.size(), 26u);
  for (const testing_support::ReferenceRecording& vector : vectors) {
    const std::string& name = vector.name;
    SCOPED_TRACE(name);
    const std::string path = kVectors + "/" + name + ".raw";
    const ToolRun plain = run_tool(kTool, {path});
    const ToolRun run = run_tool(kTool, {"--analyze", path});
    EXPECT_EQ(run.exit_status, plain.exit_status);
    EXPECT_EQ(run.err, plain.err);
    Json document = Json::parse(run.out);  // throws, failing the test, on anything but JSON
    EXPECT_EQ(ratio_lines(document), plain.out);

    // Fields beyond the reference ones: every value coded, nothing differed;
    // the whole recording measured; the levels exactly the library's (null
    // for silence).
    const int64_t frames = document["frames"].get<int64_t>();
    const stereo_ratio::Measurement library = stereo_ratio::measure_file(path);
    ASSERT_TRUE(library.ok());
    for (const char* channel : {"lead", "follow"}) {
      const stereo_ratio::ChannelResult& figures =
          std::string(channel) == "lead" ? library.result().lead() : library.result().follow();
      EXPECT_EQ(document[channel]["coded_values"], frames - 1) << channel;
      EXPECT_TRUE(document[channel]["mismatch_index"].is_null()) << channel;
      EXPECT_EQ(document[channel]["clipped"], figures.clipped()) << channel;
      for (const auto& [field, level] :
           {std::pair<const char*, double>{"peak_dbfs", figures.peak_dbfs()},
            {"rms_dbfs", figures.rms_dbfs()}}) {
        const Json& got = document[channel][field];
        if (std::isinf(level)) {
          EXPECT_TRUE(got.is_null()) << channel << " " << field;
        } else {
          EXPECT_EQ(got.get<double>(), level) << channel << " " << field;
        }
        document[channel].erase(field);
      }
      document[channel].erase("coded_values");
      document[channel].erase("mismatch_index");
      document[channel].erase("clipped");
    }
    EXPECT_EQ(document["first_frame"], 0);
    EXPECT_EQ(document["input"]["frames"], frames);
    document.erase("first_frame");
    // What was read, and by which version.
    EXPECT_EQ(document["input"]["file"], path);
    EXPECT_EQ(document["input"]["format"], "raw");
    EXPECT_EQ(document["input"]["bits"], 16);
    EXPECT_TRUE(document["input"]["sample_rate"].is_null());
    EXPECT_EQ(document["version"], stereo_ratio::version());
    // The content key: the MD5 of the frames after the header, as the file holds them; and what
    // made the document.
    const std::string bytes = read_file(path);
    common::Md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(bytes.data()) + 64000,
               static_cast<std::size_t>(frames) * 4);
    std::string key;
    for (const uint8_t byte : md5.finish()) {
      static const char kDigits[] = "0123456789abcdef";
      key += kDigits[byte >> 4];
      key += kDigits[byte & 15];
    }
    EXPECT_EQ(document["audio_md5"], key);
    EXPECT_EQ(
        document["provenance"],
        Json::parse(std::string(R"({"tool":"stereo-ratio","version":")") + stereo_ratio::version() +
                    R"(","scheme":"lsq12-static24","options":[]})"));
    document.erase("input");
    document.erase("version");
    document.erase("audio_md5");
    document.erase("provenance");
    // Numbers compare exactly: every double in the reference has its shortest
    // round-trip form.
    const Json expected = Json::parse(read_file(kVectors + "/" + name + ".analysis.json"));
    EXPECT_EQ(document, expected) << Json::diff(expected, document).dump();
  }
}

TEST(Analyze, LoudSampleAmongTheUncountedShowsInTheDocument) {
  // As in the plain run: the lead channel is cut at index 5, the follow
  // channel is measured as usual, and stderr says so the same way.
  const TempDir dir;
  const std::string path = dir.file("loud_start.raw");
  testing_support::write_file(
      path, testing_support::recording_bytes(testing_support::loud_start_frames()));
  const ToolRun plain = run_tool(kTool, {path});
  const ToolRun run = run_tool(kTool, {"--analyze", path});
  EXPECT_EQ(run.exit_status, plain.exit_status);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_NE(run.err.find("lead channel could not be coded past index 5"), std::string::npos);

  const Json document = Json::parse(run.out);
  EXPECT_EQ(ratio_lines(document), plain.out);
  const Json& lead = document["lead"];
  EXPECT_EQ(lead["verified"], 5);
  EXPECT_EQ(lead["coded_values"], 4);
  EXPECT_EQ(lead["bits_per_value"].get<double>(),
            static_cast<double>(lead["stream_bytes"].get<int>() * 8) / 4.0);
  EXPECT_EQ(document["follow"]["coded_values"], 99);
  EXPECT_EQ(document["follow"]["verified"], 96);
}

TEST(Analyze, BadInputGivesTheSameStatusAndNothingOnStdout) {
  const TempDir dir;
  const std::string one_frame = dir.file("one_frame.raw");
  testing_support::write_file(one_frame, testing_support::recording_bytes({{1, 2}}));
  const std::string out_of_range = kFixtures + "/residual_out_of_range_n33.raw";
  struct Case {
    std::vector<std::string> plain_args;  // the same problem in a plain run
    int status;
  };
  const Case kCases[] = {
      {{}, 64},                         // --analyze without a path
      {{dir.file("missing.raw")}, 66},  //
      {{dir.path()}, 66},               // a directory
      {{one_frame}, 65},                // too short
      {{out_of_range}, 65},             // a residual the coder cannot take
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"--analyze"};
    args.insert(args.end(), c.plain_args.begin(), c.plain_args.end());
    SCOPED_TRACE(args.back());
    const ToolRun plain = run_tool(kTool, c.plain_args);
    const ToolRun run = run_tool(kTool, args);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(plain.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, plain.err);
  }
}

// The document has a timeline only when one is asked for, and the rest of it
// is the same with one as without. The timeline has its shape: one array per
// figure and channel, null where a figure is not finite, its bytes adding up
// to the stream.
TEST(Analyze, TimelineOnlyWhenAskedAndTheRestUnchanged) {
  const TempDir dir;
  const std::string cut = dir.file("loud_start.raw");
  testing_support::write_file(
      cut, testing_support::recording_bytes(testing_support::loud_start_frames()));
  struct Case {
    std::string path;
    std::vector<std::string> timeline_args;
    int64_t segment_frames;
    std::size_t lead_segments, follow_segments;
    bool silent_start;  // the first segment is digital silence
  };
  const Case kCases[] = {
      {kVectors + "/n20000_sine_correlated.raw", {"--segment=0"}, 44100, 1, 1, false},
      {kVectors + "/n20000_sine_correlated.raw", {"--segment", "7000"}, 7000, 3, 3, false},
      {kVectors + "/n1000_silence_both.raw", {"--timeline", dir.file("t.tsv")}, 44100, 1, 1, true},
      {cut, {"--segment=2"}, 2, 3, 50, true},  // the lead channel is cut at index 5
  };
  // In their order of name, as the parsed document keeps them.
  const std::vector<std::string> kChannelFields = {
      "bits_per_value",     "clipped",           "coded_values", "peak_dbfs",
      "prediction_gain_db", "residual_rms_dbfs", "rms_dbfs",     "stream_bytes"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + " " + c.timeline_args.front());
    const ToolRun plain = run_tool(kTool, {"--analyze", c.path});
    std::vector<std::string> args = c.timeline_args;
    args.push_back("--analyze");
    args.push_back(c.path);
    const ToolRun run = run_tool(kTool, args);
    EXPECT_EQ(run.exit_status, plain.exit_status);
    EXPECT_EQ(run.err, plain.err);
    Json document = Json::parse(run.out);
    ASSERT_TRUE(document.contains("timeline"));
    const Json timeline = document["timeline"];
    document.erase("timeline");
    // What made it names the segments; the rest is as without them.
    Json plain_document = Json::parse(plain.out);
    EXPECT_EQ(document["provenance"]["options"].back().get<std::string>().rfind("--segment=", 0),
              0u);
    document.erase("provenance");
    plain_document.erase("provenance");
    EXPECT_EQ(document, plain_document);

    EXPECT_EQ(timeline["segment_frames"], c.segment_frames);
    EXPECT_EQ(timeline["sample_rate"], 44100);
    const Json& first_frame = timeline["first_frame"];
    for (std::size_t i = 0; i < first_frame.size(); ++i) {
      EXPECT_EQ(first_frame[i], static_cast<int64_t>(i) * c.segment_frames);
    }
    const std::size_t segments[2] = {c.lead_segments, c.follow_segments};
    const char* kNames[2] = {"lead", "follow"};
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(kNames[ch]);
      const Json& channel = timeline[kNames[ch]];
      std::vector<std::string> fields;
      for (const auto& field : channel.items()) fields.push_back(field.key());
      EXPECT_EQ(fields, kChannelFields);
      for (const std::string& field : kChannelFields) {
        EXPECT_EQ(channel[field].size(), segments[ch]) << field;
      }
      int64_t bytes = 7;
      for (const Json& b : channel["stream_bytes"]) bytes += b.get<int64_t>();
      EXPECT_EQ(bytes, document[kNames[ch]]["stream_bytes"]);
      // Silence has no level; its values still cost bits.
      EXPECT_EQ(channel["rms_dbfs"][0].is_null(), c.silent_start);
      EXPECT_EQ(channel["prediction_gain_db"][0].is_null(), c.silent_start);
      EXPECT_TRUE(channel["bits_per_value"][0].is_number());
    }
  }
}

// The words of a line, between runs of blanks.
std::vector<std::string> split_blanks(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> out;
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

std::vector<std::vector<std::string>> split_ladder_lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : lines_of(text)) {
    if (line.compare(0, 2, "  ") == 0) {
      lines.push_back({line});
      continue;
    }
    std::string label = line.substr(0, std::min<std::size_t>(38, line.size()));
    label.erase(label.find_last_not_of(' ') + 1);
    std::vector<std::string> fields = {label};
    for (const std::string& word : split_blanks(line.size() > 38 ? line.substr(38) : "")) {
      fields.push_back(word);
    }
    lines.push_back(fields);
  }
  return lines;
}

// A figure as the JSON outputs write it: null where it is not finite.
Json json_figure(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The ladder's lines as --explain prints them after the two lines, each as its
// label (the first 38 columns, blanks trimmed; a note line whole) and the
// words after it, made from an --analyze document's figures: each rung, R4's
// residuals, R3 as coded and the entropy, lead, follow and both channels (and
// the reference coder's, both channels only), a rung's unsolved coefficients
// after it; then the steps between the rungs (to - from, and both channels' in
// per cent of the figure it comes from), and to the reference coder.
std::vector<std::vector<std::string>> ladder_lines_of(const Json& document) {
  const Json& explain = document["explain"];
  const auto six = [](const Json& figure, bool is_signed = false) {
    if (figure.is_null()) return std::string("-");
    return is_signed ? app::output::signed_text(figure.get<double>(), 6)
                     : app::output::ratio_text(figure.get<double>());
  };
  const auto number = [](const Json& figure) {
    return figure.is_null() ? std::nan("") : figure.get<double>();
  };
  std::vector<std::vector<std::string>> lines = {{"Bits per value", "lead", "follow", "both"}};
  for (std::size_t r = 0; r < 6; ++r) {
    const Json& lead = explain["lead"]["rungs"][r];
    const Json& follow = explain["follow"]["rungs"][r];
    std::vector<std::string> line = {
        lead["rung"].get<std::string>() + " " + lead["title"].get<std::string>(),
        six(lead["ideal_bits_per_value"]), six(follow["ideal_bits_per_value"]),
        six(explain["both"]["rungs"][r]["ideal_bits_per_value"])};
    std::vector<std::string> unsolved;
    for (const auto& [name, rung] :
         {std::pair<const char*, const Json*>{"lead", &lead}, {"follow", &follow}}) {
      if ((*rung)["unsolved"].get<int>() > 0) {
        unsolved.push_back(std::string(name));
        unsolved.push_back(std::to_string((*rung)["unsolved"].get<int>()));
      }
    }
    if (!unsolved.empty()) {
      line.push_back("(unsolved:");
      for (std::size_t k = 0; k < unsolved.size(); k += 2) {
        line.push_back(unsolved[k]);
        const bool more = k + 2 < unsolved.size();
        line.push_back(unsolved[k + 1] + (more ? "," : ")"));
      }
    }
    lines.push_back(line);
  }
  lines.push_back({"R4 residuals alone, no code length",
                   six(explain["lead"]["r4_residuals"]["ideal_bits_per_value"]),
                   six(explain["follow"]["r4_residuals"]["ideal_bits_per_value"]),
                   six(explain["both"]["r4_residuals"]["ideal_bits_per_value"])});
  lines.push_back({"R3 as coded", six(explain["lead"]["coded_bits_per_value"]),
                   six(explain["follow"]["coded_bits_per_value"]),
                   six(explain["both"]["coded"]["bits_per_value"])});
  lines.push_back({"R3 entropy", six(explain["lead"]["entropy_bits_per_value"]),
                   six(explain["follow"]["entropy_bits_per_value"]),
                   six(explain["both"]["entropy"]["bits_per_value"])});
  const bool referenced = document.contains("reference");
  std::string coder;
  if (referenced) {
    const Json& reference = document["reference"];
    const std::string setting = reference["setting"].get<std::string>();
    coder = reference["coder"].get<std::string>() + (setting == "normal" ? "" : " -" + setting);
    lines.push_back({"Reference " + coder, "-", "-", six(reference["bits_per_value"])});
  }
  lines.push_back({"Steps, bits per value", "lead", "follow", "both", "both", "%"});
  const auto step = [&](const std::string& label, double lead, double follow, double from,
                        double to) {
    const double both = to - from;
    const double per_cent = 100.0 * both / from;
    return std::vector<std::string>{
        label, six(std::isfinite(lead) ? Json(lead) : Json(nullptr), true),
        six(std::isfinite(follow) ? Json(follow) : Json(nullptr), true),
        six(std::isfinite(both) ? Json(both) : Json(nullptr), true),
        std::isfinite(per_cent) ? app::output::signed_text(per_cent, 1) + "%" : "-"};
  };
  const char* const kSteps[] = {"own history", "the other channel's past",
                                "the other channel's present", "the whole-file fit",
                                "the static model"};
  const auto rung = [&](const char* channel, std::size_t r) {
    return number(channel[0] == 'b' ? explain["both"]["rungs"][r]["ideal_bits_per_value"]
                                    : explain[channel]["rungs"][r]["ideal_bits_per_value"]);
  };
  for (std::size_t r = 1; r < 6; ++r) {
    lines.push_back(
        step("R" + std::to_string(r - 1) + " -> R" + std::to_string(r) + " " + kSteps[r - 1],
             rung("lead", r) - rung("lead", r - 1), rung("follow", r) - rung("follow", r - 1),
             rung("both", r - 1), rung("both", r)));
    if (r == 3) {
      lines.push_back(
          {"  lead: its share of the one model both channels count, not a gain of its own"});
    }
  }
  if (referenced) {
    const double reference = document["reference"]["bits_per_value"].get<double>();
    lines.push_back(
        step("R5 -> " + coder + " the scheme's form", NAN, NAN, rung("both", 5), reference));
    lines.push_back(
        {"  what the scheme's form still misses: its binarisation, its fixed block of"});
    lines.push_back({"  history, no stereo modes"});
    lines.push_back(
        step("R3 -> " + coder + " the whole gap", NAN, NAN, rung("both", 3), reference));
  }
  return lines;
}

// The same split of printed lines: the label (the first 38 columns, blanks
// trimmed; a line that begins with blanks whole), then the words after it.
std::vector<std::vector<std::string>> split_ladder_lines(const std::string& text);

// --explain gives the library's ladder, to the bit, wherever the tool writes
// figures: after the two lines, in --analyze, in the table and in the
// timeline file; and changes nothing else.
TEST(Analyze, ExplainGivesTheLibrarysLadderEverywhereAndChangesNothingElse) {
  const TempDir dir;
  const std::string path = kVectors + "/n20000_sine_correlated.raw";
  stereo_ratio::Options options;
  options.set_explain(true);
  options.set_timeline(true);
  options.set_segment_frames(3000);
  const stereo_ratio::Measurement want = stereo_ratio::measure_file(path, options);
  ASSERT_TRUE(want.ok());
  const stereo_ratio::Explanation& ladder = want.result().explanation();
  const std::pair<const char*, const stereo_ratio::ChannelExplanation*> kChannels[] = {
      {"lead", &ladder.lead()}, {"follow", &ladder.follow()}};

  // The lines: the two ratio lines and the status as without, then the ladder
  // and its steps, every figure --analyze's (lead, follow, both channels), with
  // segments and without (R4 and R5: none).
  const ToolRun plain = run_tool(kTool, {path});
  for (const std::vector<std::string>& segments :
       {std::vector<std::string>{}, std::vector<std::string>{"--segment=3000"}}) {
    SCOPED_TRACE(segments.empty() ? "no segments" : segments[0]);
    std::vector<std::string> args = segments;
    args.insert(args.begin(), "--explain");
    args.push_back(path);
    const ToolRun lines = run_tool(kTool, args);
    EXPECT_EQ(lines.exit_status, plain.exit_status);
    EXPECT_EQ(lines.err, plain.err);
    ASSERT_EQ(lines.out.compare(0, plain.out.size(), plain.out), 0) << lines.out;
    args.insert(args.begin(), "--analyze");
    const Json whole = Json::parse(run_tool(kTool, args).out)["explain"];
    EXPECT_EQ(ladder_lines_of(Json{{"explain", whole}}),
              split_ladder_lines(lines.out.substr(plain.out.size())));
    if (segments.empty()) {
      EXPECT_TRUE(whole["lead"]["rungs"][4]["ideal_bits_per_value"].is_null());
      EXPECT_TRUE(whole["follow"]["rungs"][5]["ideal_bits_per_value"].is_null());
    } else {
      EXPECT_FALSE(whole["both"]["rungs"][5]["ideal_bits_per_value"].is_null());
    }
  }

  const Json whole = Json::parse(run_tool(kTool, {"--analyze", "--explain", path}).out)["explain"];

  // --analyze: the explain object, the rest of the document as without it.
  const ToolRun analyzed = run_tool(kTool, {"--analyze", "--explain", "--segment=3000", path});
  const ToolRun unexplained = run_tool(kTool, {"--analyze", "--segment=3000", path});
  EXPECT_EQ(analyzed.exit_status, plain.exit_status);
  Json document = Json::parse(analyzed.out);
  const Json explain = document["explain"];
  document.erase("explain");
  Json unexplained_document = Json::parse(unexplained.out);
  EXPECT_EQ(document["provenance"]["options"], Json::parse(R"(["--explain","--segment=3000"])"));
  document.erase("provenance");
  unexplained_document.erase("provenance");
  EXPECT_EQ(document, unexplained_document);
  EXPECT_EQ(explain["per_segment"], true);
  for (const auto& [name, channel] : kChannels) {
    SCOPED_TRACE(name);
    const Json& got = explain[name];
    // An array of figures as the library's, element by element.
    const auto same_figures = [](const Json& array, const auto& figures) {
      ASSERT_EQ(array.size(), figures.size());
      for (std::size_t i = 0; i < figures.size(); ++i) {
        EXPECT_EQ(array[i], json_figure(static_cast<double>(figures[i]))) << i;
      }
    };
    ASSERT_EQ(got["rungs"].size(), 6u);
    for (std::size_t r = 0; r < 6; ++r) {
      SCOPED_TRACE("R" + std::to_string(r));
      const stereo_ratio::RungFigures& figures = channel->rung(static_cast<stereo_ratio::Rung>(r));
      EXPECT_EQ(got["rungs"][r]["rung"], "R" + std::to_string(r));
      EXPECT_EQ(got["rungs"][r]["ideal_bits_per_value"],
                json_figure(figures.ideal_bits_per_value()));
      EXPECT_EQ(got["rungs"][r]["ideal_ratio"], json_figure(figures.ideal_ratio()));
      EXPECT_EQ(got["rungs"][r]["unsolved"], figures.unsolved());
      EXPECT_EQ(got["rungs"][r]["coefficient_bits"], figures.coefficient_bits());
      same_figures(got["segment_bits_per_value"]["R" + std::to_string(r)],
                   channel->segment_bits_per_value(static_cast<stereo_ratio::Rung>(r)));
      const Json& both = explain["both"]["rungs"][r];
      EXPECT_EQ(both["rung"], "R" + std::to_string(r));
      EXPECT_EQ(
          both["ideal_bits_per_value"],
          json_figure(ladder.both().rung(static_cast<stereo_ratio::Rung>(r)).bits_per_value()));
      EXPECT_EQ(both["ideal_ratio"],
                json_figure(ladder.both().rung(static_cast<stereo_ratio::Rung>(r)).ratio()));
    }
    // R4 and R5 pay for the refit's coefficients: 64 bits for each one solved.
    EXPECT_EQ(got["rungs"][4]["coefficient_bits"], got["rungs"][5]["coefficient_bits"]);
    EXPECT_GT(got["rungs"][4]["coefficient_bits"].get<double>(), 0.0);
    EXPECT_EQ(got["coded_bits_per_value"], json_figure(channel->coded_bits_per_value()));
    EXPECT_EQ(got["entropy_bits_per_value"], json_figure(channel->entropy_bits_per_value()));
    EXPECT_EQ(got["r4_residuals"]["ideal_bits_per_value"],
              json_figure(channel->r4_residuals().ideal_bits_per_value()));
    EXPECT_EQ(got["r4_residuals"]["ideal_ratio"],
              json_figure(channel->r4_residuals().ideal_ratio()));
    same_figures(got["segment_bits_per_value"]["r4_residuals"],
                 channel->r4_residuals_segment_bits_per_value());
    same_figures(got["segment_unsolved"], channel->segment_unsolved());
    same_figures(got["segment_entropy_bits_per_value"]["R3"],
                 channel->segment_entropy_bits_per_value());
    same_figures(got["segment_entropy_bits_per_value"]["R4"],
                 channel->r4_segment_entropy_bits_per_value());
  }
  for (const auto& [field, figure] :
       {std::pair<const char*, const stereo_ratio::BothChannelsFigure*>{"coded",
                                                                        &ladder.both().coded()},
        {"entropy", &ladder.both().entropy()}}) {
    EXPECT_EQ(explain["both"][field]["bits_per_value"], json_figure(figure->bits_per_value()));
    EXPECT_EQ(explain["both"][field]["ratio"], json_figure(figure->ratio()));
  }
  EXPECT_EQ(explain["both"]["r4_residuals"]["ideal_bits_per_value"],
            json_figure(ladder.both().r4_residuals().bits_per_value()));
  ASSERT_EQ(explain["correlation"].size(), ladder.correlation().size());
  for (std::size_t i = 0; i < ladder.correlation().size(); ++i) {
    EXPECT_EQ(explain["correlation"][i], json_figure(ladder.correlation()[i]));
    EXPECT_EQ(explain["side_rms_dbfs"][i], json_figure(ladder.side_rms_dbfs()[i]));
  }

  // The table: the columns after every other, only with --explain; R5 and the
  // later figures after those that came first.
  const ToolRun table = run_tool(kTool, {"-f", "jsonl", "--explain", "--segment=3000", path});
  const Json row = Json::parse(testing_support::without_provenance(table.out));
  for (const auto& [name, channel] : kChannels) {
    for (std::size_t r = 0; r < 6; ++r) {
      EXPECT_EQ(
          row[std::string(name) + "_r" + std::to_string(r) + "_bits_per_value"],
          json_figure(channel->rung(static_cast<stereo_ratio::Rung>(r)).ideal_bits_per_value()));
      if (r > 0) {
        EXPECT_EQ(row[std::string(name) + "_r" + std::to_string(r) + "_unsolved"],
                  channel->rung(static_cast<stereo_ratio::Rung>(r)).unsolved());
      }
    }
    EXPECT_EQ(row[std::string(name) + "_entropy_bits_per_value"],
              json_figure(channel->entropy_bits_per_value()));
    EXPECT_EQ(row[std::string(name) + "_r4_residuals_bits_per_value"],
              json_figure(channel->r4_residuals().ideal_bits_per_value()));
  }
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(row["both_r" + std::to_string(r) + "_bits_per_value"],
              json_figure(ladder.both().rung(static_cast<stereo_ratio::Rung>(r)).bits_per_value()));
  }
  EXPECT_EQ(row["both_r4_residuals_bits_per_value"],
            json_figure(ladder.both().r4_residuals().bits_per_value()));
  EXPECT_EQ(row["both_coded_bits_per_value"], json_figure(ladder.both().coded().bits_per_value()));
  EXPECT_EQ(row["both_entropy_bits_per_value"],
            json_figure(ladder.both().entropy().bits_per_value()));

  const std::string header = lines_of(testing_support::without_provenance(
      run_tool(kTool, {"-f", "tsv", "--explain", path}).out))[0];
  const std::string plain_header =
      lines_of(testing_support::without_provenance(run_tool(kTool, {"-f", "tsv", path}).out))[0];
  EXPECT_EQ(header.compare(0, plain_header.size() + 1, plain_header + "\t"), 0) << header;
  // The columns that came first keep their places: R0 .. R4, then the entropy;
  // R5 and the later figures come after them.
  EXPECT_NE(header.find("\tlead_r4_bits_per_value\tfollow_r4_bits_per_value\t"
                        "lead_entropy_bits_per_value\tfollow_entropy_bits_per_value\t"
                        "lead_r5_bits_per_value\t"),
            std::string::npos)
      << header;
  EXPECT_EQ(plain_header.find("_r0_"), std::string::npos);
  // The text tables' rows: --analyze's figures in six decimals, an empty cell
  // where a rung has none (R4 without segments).
  for (const auto& [format, separator] :
       {std::pair<const char*, char>{"tsv", '\t'}, std::pair<const char*, char>{"csv", ','}}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> text = lines_of(testing_support::without_provenance(
        run_tool(kTool, {"-f", format, "--explain", path}).out));
    ASSERT_EQ(text.size(), 2u);
    const std::vector<std::string> names = split(text[0], separator);
    const std::vector<std::string> cells = split(text[1], separator);
    ASSERT_EQ(cells.size(), names.size()) << text[1];
    std::map<std::string, std::string> cell_of;
    for (std::size_t k = 0; k < names.size(); ++k) cell_of[names[k]] = cells[k];
    for (const char* name : {"lead", "follow"}) {
      SCOPED_TRACE(name);
      for (std::size_t r = 0; r < 5; ++r) {
        const Json& figure = whole[name]["rungs"][r]["ideal_bits_per_value"];
        EXPECT_EQ(cell_of.at(std::string(name) + "_r" + std::to_string(r) + "_bits_per_value"),
                  figure.is_null() ? "" : app::output::ratio_text(figure.get<double>()))
            << "R" << r;
      }
      EXPECT_EQ(cell_of.at(std::string(name) + "_r4_bits_per_value"), "");
      EXPECT_EQ(cell_of.at(std::string(name) + "_entropy_bits_per_value"),
                app::output::ratio_text(whole[name]["entropy_bits_per_value"].get<double>()));
    }
  }

  // The timeline file: each rung's figure and the two channel figures per
  // row, as --analyze gives them. A channel cut short has rows to the end
  // too: the rungs cost every value, the coder's cut stops only its own
  // figures (empty in the rows past its last segment).
  const std::string cut_path = dir.file("loud start.raw");
  testing_support::write_file(
      cut_path, testing_support::recording_bytes(testing_support::loud_start_frames()));
  for (const auto& [input, segment_frames] :
       {std::pair<std::string, int>{path, 3000}, std::pair<std::string, int>{cut_path, 20}}) {
    SCOPED_TRACE(input);
    const std::string segment_option = "--segment=" + std::to_string(segment_frames);
    const std::string timeline_path = dir.file("t.tsv");
    const ToolRun timeline_run =
        run_tool(kTool, {"--explain", segment_option, "--timeline", timeline_path, input});
    const ToolRun analysis = run_tool(kTool, {"--analyze", "--explain", segment_option, input});
    ASSERT_EQ(timeline_run.exit_status, analysis.exit_status);
    const Json measured = Json::parse(analysis.out);
    const Json& figures = measured["explain"];
    const std::vector<std::string> rows =
        lines_of(testing_support::without_provenance(read_file(timeline_path)));
    const std::vector<std::string> columns = split(rows[0], '\t');
    // The ladder's columns after the timeline's 13, each with its array in
    // the document (per channel, or the same on both channels' rows).
    const auto channel_figures = [&](const char* key, const char* rung) {
      return [&figures, key, rung](const std::string& name) {
        return rung == nullptr ? figures[name][key] : figures[name][key][rung];
      };
    };
    const auto both_rows = [&](const char* key) {
      return [&figures, key](const std::string&) { return figures[key]; };
    };
    const std::vector<std::pair<std::string, std::function<Json(const std::string&)>>> kColumns = {
        {"r0_bits_per_value", channel_figures("segment_bits_per_value", "R0")},
        {"r1_bits_per_value", channel_figures("segment_bits_per_value", "R1")},
        {"r2_bits_per_value", channel_figures("segment_bits_per_value", "R2")},
        {"r3_bits_per_value", channel_figures("segment_bits_per_value", "R3")},
        {"r4_bits_per_value", channel_figures("segment_bits_per_value", "R4")},
        {"correlation", both_rows("correlation")},
        {"side_rms_dbfs", both_rows("side_rms_dbfs")},
        {"r5_bits_per_value", channel_figures("segment_bits_per_value", "R5")},
        {"r4_residuals_bits_per_value", channel_figures("segment_bits_per_value", "r4_residuals")},
        {"r4_unsolved", channel_figures("segment_unsolved", nullptr)},
        {"entropy_bits_per_value", channel_figures("segment_entropy_bits_per_value", "R3")},
        {"r4_entropy_bits_per_value", channel_figures("segment_entropy_bits_per_value", "R4")},
    };
    ASSERT_EQ(columns.size(), 13 + kColumns.size());
    for (std::size_t k = 0; k < kColumns.size(); ++k) {
      EXPECT_EQ(columns[13 + k], kColumns[k].first);
    }
    const std::size_t segments = figures["correlation"].size();
    ASSERT_EQ(rows.size(), 1 + 2 * segments);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> fields = split(rows[i], '\t');
      ASSERT_EQ(fields.size(), columns.size()) << rows[i];
      const std::size_t segment = (i - 1) / 2;
      const std::string name = i % 2 == 1 ? "lead" : "follow";
      SCOPED_TRACE(name + " " + std::to_string(segment));
      EXPECT_EQ(fields[1], name);
      EXPECT_EQ(fields[2], std::to_string(segment));
      EXPECT_EQ(fields[3], std::to_string(segment * static_cast<std::size_t>(segment_frames)));
      const Json& coded = measured["timeline"][name]["stream_bytes"];
      EXPECT_EQ(fields[5], segment < coded.size() ? coded[segment].dump() : "");
      if (segment >= coded.size()) {
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 5, fields.begin() + 13),
                  std::vector<std::string>(8, ""));
      }
      for (std::size_t k = 0; k < kColumns.size(); ++k) {
        const Json figure = kColumns[k].second(name)[segment];
        EXPECT_EQ(fields[13 + k], figure.is_null() ? "" : figure.dump()) << kColumns[k].first;
      }
    }
    if (input == cut_path) {
      EXPECT_EQ(measured["timeline"]["lead"]["stream_bytes"].size(), 1u);  // a cut at frame 5
    }
  }
}

// A rung whose values do not fit the model in one channel has no figures in
// either, since their one model is counted over both channels' values: every
// output leaves both channels' figures out, the JSON gives each channel's own
// first index (null for the one whose values fit), and a note on stderr says
// which channel failed and why the other has no figures either.
TEST(Analyze, ARungThatOneChannelCannotFitSaysWhichAndWhyBothHaveNone) {
  const TempDir dir;
  // 33 frames of loud noise: R1's fit on their two rows throws the last value
  // of one channel out of the model's range; the measured scheme codes both.
  const struct {
    uint32_t seed;
    const char* failed;
    const char* other;
  } kCases[] = {{263, "lead", "follow"}, {189, "follow", "lead"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failed);
    const std::string path = dir.file(std::string(c.failed) + ".raw");
    testing_support::write_file(
        path, testing_support::recording_bytes(testing_support::noise_frames(33, 30000, c.seed)));
    const std::string note = "stereo-ratio: " + path +
                             ": note: R1 own history has no figures in either channel: the " +
                             c.failed +
                             " channel's value at index 32 is too large for the model's 24 "
                             "positions; the " +
                             c.other +
                             " channel's values fit, but the model is counted over both "
                             "channels' values\n";
    const ToolRun lines = run_tool(kTool, {"--explain", path});
    EXPECT_EQ(lines.exit_status, 29);  // both channels coded and verified in full
    EXPECT_NE(lines.out.find("\nR1 own history" + std::string(24, ' ') +
                             "           -           -           -\n"),
              std::string::npos)
        << lines.out;
    EXPECT_EQ(lines.err, note);
    const ToolRun analysis = run_tool(kTool, {"--analyze", "--explain", path});
    EXPECT_EQ(analysis.err, note);
    const Json explain = Json::parse(analysis.out)["explain"];
    for (const char* name : {c.failed, c.other}) {
      const Json& rung = explain[name]["rungs"][1];
      EXPECT_TRUE(rung["ideal_bits_per_value"].is_null()) << name;
      EXPECT_TRUE(rung["ideal_ratio"].is_null()) << name;
      EXPECT_EQ(rung["out_of_range_index"], name == c.failed ? Json(32) : Json(nullptr)) << name;
      EXPECT_FALSE(explain[name]["rungs"][2]["ideal_bits_per_value"].is_null()) << name;
    }
    const ToolRun table = run_tool(kTool, {"-f", "tsv", "--explain", path});
    EXPECT_EQ(table.err, note);
    const std::vector<std::string> rows = lines_of(testing_support::without_provenance(table.out));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> names = split(rows[0], '\t');
    const std::vector<std::string> cells = split(rows[1], '\t');
    ASSERT_EQ(cells.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == "lead_r1_bits_per_value" || names[k] == "follow_r1_bits_per_value") {
        EXPECT_EQ(cells[k], "") << names[k];
      }
    }
  }

  // R5's models are each channel's own: a refit value of one channel that
  // does not fit leaves R4 without figures in both, but R5 only in that one.
  // 60 frames of loud noise in 20-frame segments: the lead channel's refit
  // throws its last value out of range.
  const std::string path = dir.file("refit.raw");
  testing_support::write_file(
      path, testing_support::recording_bytes(testing_support::noise_frames(60, 30000, 185)));
  const std::string note =
      "stereo-ratio: " + path +
      ": note: R4 refitted per segment has no figures in either channel: the lead channel's value "
      "at index 59 is too large for the model's 24 positions; the follow channel's values fit, "
      "but the model is counted over both channels' values\nstereo-ratio: " +
      path +
      ": note: R5 adaptive model has no figures in the lead channel: its value at index 59 is too "
      "large for the model's 24 positions; the follow channel's figures stand, its adaptive "
      "model being its own\n";
  const ToolRun lines = run_tool(kTool, {"--explain", "--segment=20", "--swap", path});
  EXPECT_EQ(lines.err, note);
  const ToolRun analysis =
      run_tool(kTool, {"--analyze", "--explain", "--segment=20", "--swap", path});
  EXPECT_EQ(analysis.err, note);
  const Json explain = Json::parse(analysis.out)["explain"];
  for (const char* name : {"lead", "follow"}) {
    EXPECT_TRUE(explain[name]["rungs"][4]["ideal_bits_per_value"].is_null()) << name;
    EXPECT_EQ(explain[name]["rungs"][5]["out_of_range_index"],
              name[0] == 'l' ? Json(59) : Json(nullptr));
  }
  EXPECT_TRUE(explain["lead"]["rungs"][5]["ideal_bits_per_value"].is_null());
  EXPECT_FALSE(explain["follow"]["rungs"][5]["ideal_bits_per_value"].is_null());
  EXPECT_TRUE(explain["both"]["rungs"][5]["ideal_bits_per_value"].is_null());
  EXPECT_EQ(split_ladder_lines(lines.out.substr(lines.out.find("Bits per value"))),
            ladder_lines_of(Json{{"explain", explain}}));
}

TEST(Analyze, HelpNamesTheMode) {
  const ToolRun help = run_tool(kTool, {"--help"});
  EXPECT_NE(help.out.find("--analyze "), std::string::npos) << help.out;
}

}  // namespace
