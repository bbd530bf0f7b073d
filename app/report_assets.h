// report_assets.h - the --report page's own script and style and the charting libraries, built in.
#pragma once

#include <string_view>

namespace app {

// Texts made part of the tool at build time (cmake/report_assets.cmake), ready to stand inside
// a <script> or <style> element: none holds "</script" or a network address.
struct ReportAssets {
  // app/report_page's scripts made one, in the order cmake/report_assets.cmake lists them: builds
  // the page and hands the data to the libraries.
  std::string_view page_script;
  std::string_view page_style;  // app/report_page/page.css
  // The charting libraries; empty in a build that did not find them.
  std::string_view dygraphs_script;
  std::string_view dygraphs_style;
  std::string_view synchronizer_script;  // dygraphs' extra that zooms charts together
  std::string_view shapes_script;        // dygraphs' extra with marker shapes
  std::string_view chart_script;         // Chart.js

  bool has_libraries() const {
    return !dygraphs_script.empty() && !dygraphs_style.empty() && !synchronizer_script.empty() &&
           !shapes_script.empty() && !chart_script.empty();
  }
};

const ReportAssets& report_assets();

}  // namespace app
