// timeline_table.cpp - the --timeline file: one TSV row per segment and channel of each measured
// file.
#include "app/output/timeline_table.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/output/figures.h"
#include "app/output/table_format.h"

namespace app::output {
namespace {

// The shortest text that reads back to the same double, as the JSON outputs
// write it; "" when it is not finite.
std::string number_text(double value) {
  return std::isfinite(value) ? nlohmann::json(value).dump() : std::string();
}

}  // namespace

std::string timeline_header(bool explain, bool reference) {
  return std::string(
             "file\tchannel\tsegment\tfirst_frame\tstart_seconds\tstream_bytes\tcoded_values\t"
             "bits_per_value\trms_dbfs\tpeak_dbfs\tclipped\tresidual_rms_dbfs\tprediction_gain_"
             "db") +
         (explain ? "\tr0_bits_per_value\tr1_bits_per_value\tr2_bits_per_value\t"
                    "r3_bits_per_value\tr4_bits_per_value\tcorrelation\tside_rms_dbfs\t"
                    "r5_bits_per_value\tr4_residuals_bits_per_value\tr4_unsolved\t"
                    "entropy_bits_per_value\tr4_entropy_bits_per_value"
                  : "") +
         (reference ? "\treference_bits_per_value\n" : "\n");
}

std::string timeline_rows(const std::string& file, const stereo_ratio::Result& result, bool explain,
                          bool reference) {
  const stereo_ratio::Timeline& timeline = result.timeline();
  const stereo_ratio::Explanation& explanation = result.explanation();
  const std::string name = tsv_field(file);
  std::string rows;
  for (std::size_t segment = 0; segment < timeline.first_frame().size(); ++segment) {
    const int32_t first = timeline.first_frame()[segment];
    const std::string start =
        number_text(static_cast<double>(first) / static_cast<double>(timeline.sample_rate()));
    for (const auto& [channel_name, channel] :
         {std::pair<const char*, const stereo_ratio::ChannelTimeline*>{"lead", &timeline.lead()},
          {"follow", &timeline.follow()}}) {
      // A cut channel's coding has ended, and its timeline with it; its rungs
      // cost every value, and the reference coder codes every frame, so with
      // either its rows go on with them alone.
      const bool coded = segment < channel->stream_bytes().size();
      if (!coded && !explain && !reference) continue;
      // The segment's element of figures, "" where there is none.
      const auto at = [segment](const std::vector<double>& figures) {
        return '\t' + (segment < figures.size() ? number_text(figures[segment]) : "");
      };
      std::string explained;
      if (explain) {
        const stereo_ratio::ChannelExplanation& ladder =
            channel == &timeline.lead() ? explanation.lead() : explanation.follow();
        // R0 .. R4, the two channel figures, then the later columns after them.
        for (int r = 0; r < static_cast<int>(stereo_ratio::Rung::kAdaptive); ++r) {
          explained += at(ladder.segment_bits_per_value(static_cast<stereo_ratio::Rung>(r)));
        }
        explained += at(explanation.correlation()) + at(explanation.side_rms_dbfs());
        explained += at(ladder.segment_bits_per_value(stereo_ratio::Rung::kAdaptive));
        explained += at(ladder.r4_residuals_segment_bits_per_value());
        explained += '\t' + (segment < ladder.segment_unsolved().size()
                                 ? std::to_string(ladder.segment_unsolved()[segment])
                                 : "");
        explained += at(ladder.segment_entropy_bits_per_value());
        explained += at(ladder.r4_segment_entropy_bits_per_value());
      }
      // The reference coder's figure is both channels': the same on both rows.
      if (reference) explained += at(result.reference().segment_bits_per_value());
      rows += name + '\t' + channel_name + '\t' + std::to_string(segment) + '\t' +
              std::to_string(first) + '\t' + start + '\t';
      if (!coded) {
        rows += std::string(7, '\t') + explained + '\n';  // the timeline's 8 fields empty
        continue;
      }
      rows += std::to_string(channel->stream_bytes()[segment]) + '\t' +
              std::to_string(channel->coded_values()[segment]) + '\t' +
              number_text(channel->bits_per_value()[segment]) + '\t' +
              number_text(channel->rms_dbfs()[segment]) + '\t' +
              number_text(channel->peak_dbfs()[segment]) + '\t' +
              std::to_string(channel->clipped()[segment]) + '\t' +
              number_text(channel->residual_rms_dbfs()[segment]) + '\t' +
              number_text(channel->prediction_gain_db()[segment]) + explained + '\n';
    }
  }
  return rows;
}

}  // namespace app::output
