// timeline_table.h - the --timeline file: one TSV row per segment and channel of each measured
// file.
#pragma once

#include <string>

#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// The header row with its newline:
//   file channel segment first_frame start_seconds stream_bytes coded_values
//   bits_per_value rms_dbfs peak_dbfs clipped residual_rms_dbfs prediction_gain_db
// and with explain (--explain) r0_bits_per_value .. r4_bits_per_value (each
// rung's ideal bits per value in the segment) correlation side_rms_dbfs
// r5_bits_per_value r4_residuals_bits_per_value r4_unsolved
// entropy_bits_per_value r4_entropy_bits_per_value; and with reference
// (--reference) reference_bits_per_value.
std::string timeline_header(bool explain, bool reference = false);

// The rows of one measured file, segment by segment, the lead channel's row
// before the follow channel's; a cut channel's rows end with its last segment,
// but with explain or reference they go on to the end with the rungs' and the
// reference coder's figures alone (the rungs cost every value and the
// reference codes every frame: the cut stops only the coder's figures, whose
// fields are empty there).
// Numbers are written in their shortest exact form, a figure that is not
// finite (the level of digital silence, bits per value of a segment with
// nothing coded) as an empty field; the file name is escaped as in --format tsv.
//   IN  result  measured with Options::timeline (and Options::explain, for explain;
//               Options::reference, for reference)
std::string timeline_rows(const std::string& file, const stereo_ratio::Result& result, bool explain,
                          bool reference = false);

}  // namespace app::output
