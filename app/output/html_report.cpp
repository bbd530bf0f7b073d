// html_report.cpp - the --report page: one self-contained HTML file of the --analyze documents.
#include "app/output/html_report.h"

#include <nlohmann/json.hpp>

#include "app/output/analysis.h"
#include "app/output/ratio_text.h"
#include "app/output/table_format.h"

namespace app::output {
namespace {

using Json = nlohmann::ordered_json;

// No request of any kind: the page, its scripts and styles are all inline,
// and the only images are the ones the charts make.
constexpr const char* kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"generator\" content=\"stereo-ratio ";

// The charting libraries' licence, which asks for their notices in every
// copy. Their own short notices are in their scripts below.
constexpr const char* kLicences =
    "<!--\n"
    "The charts are drawn by dygraphs (Copyright (c) 2006-2017 Dan Vanderkam and the dygraphs\n"
    "contributors) and Chart.js (Copyright (c) 2014-2022 Chart.js Contributors; it includes\n"
    "@kurkle/color, Copyright (c) 2022 Jukka Kurkela), each under the MIT licence:\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this\n"
    "software and associated documentation files (the \"Software\"), to deal in the Software\n"
    "without restriction, including without limitation the rights to use, copy, modify, merge,\n"
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons\n"
    "to whom the Software is furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all copies or\n"
    "substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,\n"
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR\n"
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE\n"
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR\n"
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER\n"
    "DEALINGS IN THE SOFTWARE.\n"
    "-->\n";

// The noscript text names the element report-data, so it has to change together with the id that
// report_page_head writes.
constexpr const char* kBody =
    "<body>\n"
    "<header><h1>stereo-ratio report</h1><p id=\"summary\"></p></header>\n"
    "<main id=\"report\"><noscript><p>This report builds its tables and charts with "
    "JavaScript, which is turned off; its figures are in the JSON inside this file "
    "(the element report-data).</p></noscript></main>\n"
    "<footer><p id=\"made-by\"></p><p>Charts drawn by dygraphs and Chart.js, under the MIT "
    "licence; their notices are in this file's source.</p></footer>\n";

// The text goes in verbatim, so it must not contain its own closing tag, which would end the
// element early. It is appended by length because a string_view need not end in a null.
std::string element(const char* tag, std::string_view text) {
  std::string html = std::string("<") + tag + ">";
  html.append(text.data(), text.size());
  return html + "</" + tag + ">\n";
}

}  // namespace

std::string script_safe_json(const std::string& json) {
  std::string safe;
  // Room for some growth from the escapes; the string still grows by itself if they need more.
  safe.reserve(json.size() + json.size() / 8);
  for (const char c : json) {
    switch (c) {
      case '<':
        safe += "\\u003c";
        break;
      case '>':
        safe += "\\u003e";
        break;
      case '&':
        safe += "\\u0026";
        break;
      case '/':
        // "\/" reads as "/": no address ("https://...") shows in the page's
        // text even when a file's name holds one.
        safe += "\\/";
        break;
      default:
        safe += c;
    }
  }
  return safe;
}

// Leaves the page open inside the "files" array. The entries must follow in order, and then
// report_page_tail, or neither the JSON nor the HTML is complete.
std::string report_page_head(const ReportAssets& assets) {
  std::string html = kHead;
  html += stereo_ratio::version();
  // The empty data: icon keeps browsers from asking for a favicon of their own accord.
  html += "\">\n<link rel=\"icon\" href=\"data:,\">\n<title>stereo-ratio report</title>\n";
  html += element("style", assets.dygraphs_style);
  html += element("style", assets.page_style);
  html += "</head>\n";
  html += kBody;
  html += kLicences;
  // Inline scripts run in the order they stand, so one that uses another's definitions must come
  // after it.
  html += element("script", assets.dygraphs_script);
  html += element("script", assets.synchronizer_script);
  html += element("script", assets.shapes_script);
  html += element("script", assets.chart_script);
  const Json tool = {{"tool", "stereo-ratio"}, {"version", stereo_ratio::version()}};
  std::string opening = tool.dump();
  // {"tool":"stereo-ratio","version":"..."} loses its last brace, the text below adds ,"files":[
  // and the tail's ]} closes both.
  opening.pop_back();  // the closing brace: the files follow
  // With the type application/json the browser keeps the content as data and does not run it.
  html += "<script type=\"application/json\" id=\"report-data\">" + script_safe_json(opening) +
          ",\"files\":[\n";
  return html;
}

// Both branches set the same keys, with null for a file that was not measured, so the page's
// reader finds every key in each entry. The index only picks the separator: it must be 0 for the
// first entry written and above 0 for later ones, since JSON allows no leading or doubled comma.
std::string report_page_entry(std::size_t index, const std::string& file,
                              const stereo_ratio::Measurement& measurement, int32_t given_rate) {
  Json entry;
  entry["row"] = json_row(file, measurement);
  if (measurement.ok()) {
    // The ratios also go in as text, so that the page can show the digits ratio_text gives without
    // rounding the numbers itself.
    entry["lead_ratio_text"] = ratio_text(measurement.result().lead().ratio());
    entry["follow_ratio_text"] = ratio_text(measurement.result().follow().ratio());
    entry["analysis"] = analysis_document(measurement.result());
    const int32_t own_rate = measurement.result().input().sample_rate();
    // The file's own rate wins, and given_rate only fills in for a missing one: 48000 with 44100
    // given stays 48000, 0 with 44100 given becomes 44100, and with neither above zero the entry
    // holds null.
    const int32_t rate = own_rate > 0 ? own_rate : given_rate;
    entry["sample_rate"] = rate > 0 ? Json(rate) : Json(nullptr);
  } else {
    entry["lead_ratio_text"] = nullptr;
    entry["follow_ratio_text"] = nullptr;
    entry["analysis"] = nullptr;
    entry["sample_rate"] = nullptr;
  }
  // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
  const std::string json = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Escaping comes after serializing; done on the values beforehand, dump() would escape the added
  // backslashes again.
  return (index == 0 ? "" : ",\n") + script_safe_json(json);
}

// The page script stands after the data element, so by the time it runs the whole JSON has been
// parsed into the document. With no entries at all the array is simply empty and still valid.
std::string report_page_tail(const ReportAssets& assets) {
  return "\n]}</script>\n" + element("script", assets.page_script) + "</body>\n</html>\n";
}

}  // namespace app::output
