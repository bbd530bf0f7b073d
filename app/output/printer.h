// printer.h - what standard output shows of each file, one printer per format behind one
// interface: the two lines (lines_printer.cpp), the --analyze document (analysis_printer.cpp),
// a table row in TSV, CSV or JSON Lines (table_printer.cpp), as google/benchmark has a reporter
// per format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/output/format.h"
#include "app/output/provenance.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// Where a printer writes: the results to standard output, the problems and
// notes beside them to standard error, in the order they are written.
class Streams {
 public:
  // Appends text to standard output; false when it could not be written,
  // after which nothing more is.
  virtual bool out(const std::string& text) = 0;
  // Writes "stereo-ratio: LINE" and a newline to standard error.
  virtual void err(const std::string& line) = 0;

 protected:
  ~Streams() = default;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Before the first file: a table's header row. False when standard output
  // could not be written.
  virtual bool begin(Streams& streams) = 0;
  // A measured file: its results, and each channel's problems and notes on
  // stderr, "FILE: ..." (see say_problems).
  virtual bool measured(Streams& streams, const std::string& file,
                        const stereo_ratio::Measurement& measurement) = 0;
  // A file that was not measured, once its problem has been said on stderr.
  virtual bool failed(Streams& streams, const std::string& file,
                      const stereo_ratio::Measurement& measurement) = 0;
};

struct PrinterChoice {
  OutputFormat format = OutputFormat::kLines;
  bool analyze = false;    // --analyze: the document in place of the two lines
  bool header = true;      // a TSV or CSV table's header row (--no-header leaves it out)
  bool explain = false;    // --explain: the ladder after the lines, its columns in the tables
  bool reference = false;  // --reference: its columns in the tables
  // One file shown alone in the lines format: no "==> FILE <==" line, and its
  // document indented; several documents are one line each.
  bool single = false;
  // What made the rows: a table's first line (with its header), each --analyze document's field.
  Provenance provenance;
};

std::unique_ptr<Printer> make_printer(const PrinterChoice& choice);

// The printers' own parts.
std::unique_ptr<Printer> make_lines_printer(bool explain, bool single);
std::unique_ptr<Printer> make_analysis_printer(bool single, const Provenance& provenance);
std::unique_ptr<Printer> make_table_printer(OutputFormat format, bool header, bool explain,
                                            bool reference, const Provenance& provenance);

// On stderr, "FILE: LINE" for each problem of a channel ("lead" or "follow")
// and the note on its unsolved predictor.
void say_channel(Streams& streams, const std::string& file, const char* name,
                 const stereo_ratio::ChannelResult& channel, int32_t frames);
// On stderr, "FILE: NOTE" for each rung of the ladder that has no figures.
void say_ladder_notes(Streams& streams, const std::string& file,
                      const stereo_ratio::Result& result);
// Both channels' lines, then the ladder's notes: what stands beside a table
// row or a document.
void say_problems(Streams& streams, const std::string& file, const stereo_ratio::Result& result);

}  // namespace app::output
