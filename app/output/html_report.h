// html_report.h - the --report page: one self-contained HTML file of the --analyze documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/report_assets.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// The page is written in three parts, so that a corpus streams to the file
// one recording at a time: head, one entry per file, tail. Everything it
// needs is inside it (styles, the charting libraries, the data as JSON, its
// own script), and its Content-Security-Policy forbids it any request.

// The page up to the first entry: the head with the styles, the body's
// frame, the libraries, and the opening of the data.
//   IN  assets  has_libraries()
std::string report_page_head(const ReportAssets& assets);

// One file's entry in the data, preceded by a comma unless index is 0:
//   {"row": the file's JSON Lines table row (see Tables),
//    "lead_ratio_text", "follow_ratio_text": the ratios as the lines print
//        them (null when the file was not measured),
//    "analysis": the --analyze document (null when not measured),
//    "sample_rate": the frames a second its duration and times go by: the
//        file's own, or for input that gives none the rate --sample-rate
//        gave; null when neither says (or the file was not measured)}
//   IN  measurement   measured with checksums on (and the timeline, when the
//                     library offers one)
//   IN  given_rate    --sample-rate's value, 0 when it was not given
std::string report_page_entry(std::size_t index, const std::string& file,
                              const stereo_ratio::Measurement& measurement, int32_t given_rate);

// The page after the last entry: the end of the data and the page's script.
std::string report_page_tail(const ReportAssets& assets);

// JSON text safe inside a <script> element: every '<', '>' and '&' written
// as \u003c, \u003e, \u0026 (outside strings JSON has none of them), so that
// no file name can end the element or start markup; and '/' as \/, so that
// no address shows in the page's text.
std::string script_safe_json(const std::string& json);

}  // namespace app::output
