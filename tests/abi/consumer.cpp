// consumer.cpp - a program built against 4.0's header that uses every kind of record the API has:
// options set and copied, a measurement's result and error read, records copied, moved and built
// by the program itself. abi_test.sh runs it against the library it was built with and against one
// with fields added (STEREO_RATIO_ABI_TEST_ADDED_FIELDS), and wants the same output from both.
//   consumer RECORDING
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"

namespace {

// Doubles go out with 17 significant digits, enough to tell any two apart, so a change in the last
// bit of a figure shows in the output. The casts make the integers match %llu and %x whatever type
// the fixed-width ones are on the platform. The channel needs at least one coefficient, since
// at(0) throws on an empty vector.
void print_channel(const char* name, const stereo_ratio::ChannelResult& channel) {
  std::printf(
      "%s: ratio %.17g, %llu bytes, verified %d, mismatch %d, coded %d, cut %d, defect %d\n", name,
      channel.ratio(), static_cast<unsigned long long>(channel.stream_bytes()), channel.verified(),
      channel.mismatch_index(), channel.coded_values(), channel.cut_index(), channel.defect());
  std::printf(
      "%s: %zu coefficients, the first %.17g; crc32 %08x %08x; rms %.17g, peak %.17g, %d "
      "clipped\n",
      name, channel.coefficients().size(), channel.coefficients().at(0),
      static_cast<unsigned>(channel.residual_crc32()),
      static_cast<unsigned>(channel.stream_crc32()), channel.rms_dbfs(), channel.peak_dbfs(),
      channel.clipped());
}

// Shows how many segments there are and the figures of the first one. The [0] reads are unchecked,
// so a caller must pass a timeline with at least one segment.
void print_timeline(const char* name, const stereo_ratio::ChannelTimeline& channel) {
  std::printf(
      "%s timeline: %zu segments, %lld bytes, %d coded, %.17g bits per value, rms %.17g, "
      "peak %.17g, %d clipped, residual %.17g, gain %.17g\n",
      name, channel.stream_bytes().size(), static_cast<long long>(channel.stream_bytes()[0]),
      channel.coded_values()[0], channel.bits_per_value()[0], channel.rms_dbfs()[0],
      channel.peak_dbfs()[0], channel.clipped()[0], channel.residual_rms_dbfs()[0],
      channel.prediction_gain_db()[0]);
}

// Walks the rungs by casting 0 to kRungCount - 1 to the enum, which relies on the enumerators
// running from 0 without gaps. Arrays per segment show only their sizes.
void print_ladder(const char* name, const stereo_ratio::ChannelExplanation& ladder) {
  for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const stereo_ratio::RungFigures& figures = ladder.rung(rung);
    std::printf(
        "%s %s: %.17g bits per value, ratio %.17g, %d unsolved, out of range %d, %.17g "
        "coefficient bits, %zu segments\n",
        name, stereo_ratio::rung_name(rung), figures.ideal_bits_per_value(), figures.ideal_ratio(),
        figures.unsolved(), figures.out_of_range_index(), figures.coefficient_bits(),
        ladder.segment_bits_per_value(rung).size());
  }
  std::printf(
      "%s: coded %.17g, entropy %.17g, R4 residuals %.17g (%zu segments), %zu unsolved, "
      "%zu and %zu entropies\n",
      name, ladder.coded_bits_per_value(), ladder.entropy_bits_per_value(),
      ladder.r4_residuals().ideal_bits_per_value(),
      ladder.r4_residuals_segment_bits_per_value().size(), ladder.segment_unsolved().size(),
      ladder.segment_entropy_bits_per_value().size(),
      ladder.r4_segment_entropy_bits_per_value().size());
}

void print_reference(const stereo_ratio::ReferenceResult& reference) {
  std::printf(
      "reference coded %d: %s -%s, %s %s (%s), %llu bytes in %lld blocks, %.17g bits per value, "
      "ratio %.17g, %zu segments\n",
      reference.coded(), reference.coder().c_str(), reference.setting().c_str(),
      reference.library().c_str(), reference.version().c_str(), reference.vendor().c_str(),
      static_cast<unsigned long long>(reference.bytes()),
      static_cast<long long>(reference.blocks()), reference.bits_per_value(), reference.ratio(),
      reference.segment_bits_per_value().size());
}

// Takes a whole result apart through its const accessors, nested records included. The optional
// parts are entered only when their own flag or segment count says they were filled.
void print_result(const stereo_ratio::Result& result) {
  std::printf("%d frames from %d, checksums %d\n", result.frames(), result.first_frame(),
              result.checksums());
  print_channel("lead", result.lead());
  print_channel("follow", result.follow());
  // Nine significant digits tell any two floats apart, as 17 do for doubles. The indexing needs a
  // model of at least three entries.
  for (int j = 0; j < 3; ++j) {
    const stereo_ratio::ModelEntry& entry = result.model()[static_cast<std::size_t>(j)];
    std::printf("model %d: %lld visits, %lld stops, %.9g\n", j,
                static_cast<long long>(entry.visits), static_cast<long long>(entry.stops),
                static_cast<double>(entry.bit_probability));
  }
  const stereo_ratio::InputInfo& input = result.input();
  std::printf(
      "input %s: %s, %s, %s, %d Hz, %d bits, %d channels, %d and %d, converted %d, "
      "header %lld, %d frames\n",
      input.name().c_str(), input.format().c_str(), input.encoding().c_str(),
      input.format_description().c_str(), input.sample_rate(), input.bits(), input.channels(),
      input.follow_channel(), input.lead_channel(), input.converted(),
      static_cast<long long>(input.header_frames()), input.frames());
  const stereo_ratio::Timeline& timeline = result.timeline();
  std::printf("timeline: %d frames a segment at %d Hz, %zu segments\n", timeline.segment_frames(),
              timeline.sample_rate(), timeline.first_frame().size());
  // Without segments the arrays have no first element for print_timeline to read, so only the
  // summary line above appears.
  if (timeline.segment_frames() > 0) {
    print_timeline("lead", timeline.lead());
    print_timeline("follow", timeline.follow());
  }
  const stereo_ratio::Explanation& explanation = result.explanation();
  std::printf("explained %d, per segment %d, %zu correlations, %zu side levels\n",
              explanation.explained(), explanation.per_segment(), explanation.correlation().size(),
              explanation.side_rms_dbfs().size());
  // The sizes above are printed either way, so a result without a ladder still gives a line to
  // compare.
  if (explanation.explained()) {
    print_ladder("lead", explanation.lead());
    print_ladder("follow", explanation.follow());
    const stereo_ratio::BothChannelsExplanation& both = explanation.both();
    for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
      const stereo_ratio::BothChannelsFigure& figure =
          both.rung(static_cast<stereo_ratio::Rung>(r));
      std::printf("both R%d: %.17g, %.17g\n", r, figure.bits_per_value(), figure.ratio());
    }
    std::printf("both: R4 residuals %.17g, coded %.17g %.17g, entropy %.17g\n",
                both.r4_residuals().bits_per_value(), both.coded().bits_per_value(),
                both.coded().ratio(), both.entropy().ratio());
  }
  print_reference(result.reference());
}

// Also takes an error with only some fields set, as main's last one is. The quotes make an empty
// name or wording visible in the output.
void print_error(const stereo_ratio::Error& error) {
  std::printf("error %s (%d), remedy %d, errno %d, input '%s', wording '%s': %s\n",
              stereo_ratio::error_code_name(error.code()), static_cast<int>(error.code()),
              static_cast<int>(error.remedy()), error.system_error(), error.input_name().c_str(),
              error.wording().c_str(), error.message().c_str());
}

}  // namespace

// Exit status 2 is a wrong argument count, 3 a place that does not parse and 1 a failed
// measurement. Everything else goes to stdout in a fixed order, because the output as a whole is
// what gets compared.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  std::printf("version %s\n", stereo_ratio::version());

  // Options set one by one and chained, copied and moved.
  stereo_ratio::Options options;
  options.set_checksums(true).set_timeline(true).set_explain(true).set_segment_frames(5000);
  options.set_threads(2).set_raw_header_bytes(64000).set_default_sample_rate(48000);
  // Atomic, so that the write is well defined even if the callback runs on another thread. The
  // lambda holds a reference, and the copies of the options below carry it along, so this flag has
  // to outlive the measurement.
  std::atomic<bool> reported{false};
  options.set_progress([&reported](double share) {
    // A call with a share of 0 does not count as progress; the flag is set once some work is
    // reported done.
    if (share > 0.0) reported = true;
  });
  // The reference coder where the library has it (both builds of it alike).
  if (stereo_ratio::reference_available()) {
    options.set_reference(stereo_ratio::ReferenceCoder::kFlac).set_reference_setting("5");
  }
  stereo_ratio::Place skip;
  if (!stereo_ratio::parse_place("100", skip)) return 3;
  options.set_skip(skip);
  // Goes through the mutable accessor instead of a setter, so both ways of changing a place are
  // used.
  options.mutable_until() = stereo_ratio::Place{stereo_ratio::Place::From::kEnd, 100, 0};
  stereo_ratio::Options copied = options;
  // From here on only moved is used; copied has given up its contents, while options keeps its
  // own.
  stereo_ratio::Options moved = std::move(copied);
  std::printf("options: threads %d, segment %d, rate %d, skip %lld, until %lld, explain %d\n",
              moved.threads(), moved.segment_frames(), moved.default_sample_rate(),
              static_cast<long long>(moved.skip().value),
              static_cast<long long>(moved.until().value), moved.explain());

  // A measurement, its result copied, moved and assigned.
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(path, moved);
  // The result is read only after ok(); on failure the error goes to stdout, where the comparison
  // sees it too.
  if (!m.ok()) {
    print_error(m.error());
    return 1;
  }
  std::printf("progress reported: %s\n", reported ? "yes" : "no");
  print_result(m.result());
  // Taking the result out of a copy leaves m untouched.
  stereo_ratio::Measurement copy = m;
  stereo_ratio::Result taken = std::move(copy.mutable_result());
  // Built empty first, so that the next line runs the copy assignment and not the copy
  // constructor.
  stereo_ratio::Result assigned;
  assigned = taken;
  // The frame count is read from the record that was moved from, so what a move leaves behind is
  // part of the compared output as well.
  std::printf("copied: %.17g %.17g, moved-from %d frames\n", assigned.lead().ratio(),
              assigned.explanation().both().coded().ratio(), copy.result().frames());

  // A result built by the program, as a front end's tests and a record read back build one.
  stereo_ratio::Result built;
  built.set_frames(132300).set_first_frame(44100).set_checksums(false);
  // The figures are plausible but nothing here computes them: 132300 bytes against 132300 samples
  // of two bytes each is 0.5.
  built.mutable_lead().set_ratio(0.5).set_stream_bytes(132300).set_verified(132296);
  built.mutable_lead().mutable_coefficients().assign(25, 0.25);
  // The parentheses matter: they give 26 coefficients of 1, where braces would give the two values
  // 26 and 1.
  built.mutable_follow().set_ratio(0.25).set_defect(2).set_coefficients(std::vector<double>(26, 1));
  built.mutable_input().set_name("built.wav").set_format("WAV").set_sample_rate(44100);
  built.mutable_timeline().set_segment_frames(44100).mutable_first_frame().push_back(44100);
  built.mutable_timeline().mutable_lead().mutable_stream_bytes().push_back(1000);
  // Each setter returns its own record and each mutable_ call steps one level down, so
  // set_explained has to come before mutable_lead in the chain.
  built.mutable_explanation()
      .set_explained(true)
      .mutable_lead()
      .mutable_rung(stereo_ratio::Rung::kPerSegment)
      .set_out_of_range_index(40);
  built.mutable_reference().set_coded(true).set_coder("flac").set_setting("5").set_bytes(4000);
  built.mutable_reference().mutable_segment_bits_per_value().assign(3, 7.5);
  stereo_ratio::Measurement made;
  made.set_result(built);
  // Read back through made, the values set above should give 132300 frames, ratios 0.5 and 0.25,
  // defect 2, built.wav WAV, 26 coefficients, 1000 bytes, out of range 40, and reference flac -5
  // with 4000 bytes and 3 segments.
  std::printf(
      "built: %d frames, %.17g %.17g, defect %d, %s %s, %zu coefficients, %lld bytes, "
      "out of range %d, reference %s -%s %llu bytes %zu segments\n",
      made.result().frames(), made.result().lead().ratio(), made.result().follow().ratio(),
      made.result().follow().defect(), made.result().input().name().c_str(),
      made.result().input().format().c_str(), made.result().follow().coefficients().size(),
      static_cast<long long>(made.result().timeline().lead().stream_bytes().at(0)),
      made.result().explanation().lead().rung(stereo_ratio::Rung::kPerSegment).out_of_range_index(),
      made.result().reference().coder().c_str(), made.result().reference().setting().c_str(),
      static_cast<unsigned long long>(made.result().reference().bytes()),
      made.result().reference().segment_bits_per_value().size());

  // An error, worded in another front end's terms, and one the program made itself.
  const stereo_ratio::Measurement missing = stereo_ratio::measure_file(path + ".missing");
  // Relies on no file having the recording's name plus this suffix, since the error is read
  // without asking ok().
  print_error(missing.error());
  const float samples[] = {0.5f, -0.5f, 0.25f, 0.0f};
  // Two interleaved channels: the second starts one float in, and a step of 8 bytes passes over
  // two floats. The two frames are thus (0.5, -0.5) and (0.25, 0.0).
  const stereo_ratio::SampleView floats = {samples, samples + 1, 8, 8,
                                           stereo_ratio::SampleType::kFloat32};
  const stereo_ratio::Measurement unconverted = stereo_ratio::measure_samples(floats, 2);
  // Kept as a value and not as a reference, because the setters are chained on a temporary that
  // ends with this statement.
  const stereo_ratio::Terms terms =
      stereo_ratio::Terms().set_convert("--convert").set_raw("--raw").set_first_channel(1);
  std::printf("worded: %s\n", stereo_ratio::error_message(unconverted.error(), terms).c_str());
  // Only the code and the message are set, so print_error shows the defaults of the other fields,
  // and those are compared too.
  stereo_ratio::Error own;
  own.set_code(stereo_ratio::ErrorCode::kCannotRead).set_message("x: cannot open");
  print_error(own);
  return 0;
}
