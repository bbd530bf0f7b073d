// file_outputs.h - each measurement handed, as it comes, to every output the command asked for:
// standard output's printer, the --report page, the --timeline file, and the notes on stderr.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/output/output_file.h"
#include "app/output/printer.h"
#include "app/progress.h"
#include "app/run_status.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {

// Writes to stdout and stderr through progress, so that no output tears its line.
class FileOutputs : private output::Streams {
 public:
  // Where the rows go in place of standard output (a table --resume completes, the rows a
  // --summary is made of): each row's text, false when it could not be written.
  using RowSink = std::function<bool(const std::string& text)>;

  //   IN  report, timeline  the open --report and --timeline files, or nullptr
  //   IN  files             the files print's index counts in; nullptr: the command's
  //   IN  rows              where the printer's output goes; empty: standard output
  FileOutputs(const CommandLine& command, Progress& progress, output::OutputFile* report,
              output::OutputFile* timeline, const std::vector<std::string>* files = nullptr,
              RowSink rows = {});

  // The table's header, before any file; false when stdout could not be written.
  bool begin();

  // Returns false when stdout could not be written, or memory ran out
  // (said on stderr, naming the file): then nothing more is.
  bool print(std::size_t index, const stereo_ratio::Measurement& measurement);

  // Whether printing stopped before every file was printed.
  bool stopped() const { return stopped_; }

  // The exit status once every file was printed (or printing failed).
  int status() const { return status_.status(); }

 private:
  bool print_measurement(std::size_t index, const stereo_ratio::Measurement& measurement);
  bool print_result(const std::string& file, const stereo_ratio::Measurement& measurement);
  std::string descriptors_held_text() const;

  // output::Streams
  bool out(const std::string& text) override;
  void err(const std::string& line) override;

  const CommandLine& command_;
  const std::vector<std::string>& files_;
  const RowSink rows_;
  Progress& progress_;
  output::OutputFile* const report_;
  output::OutputFile* const timeline_;
  const std::unique_ptr<output::Printer> printer_;
  RunStatus status_;
  bool stopped_ =
      false;  // stdout failed, memory ran out while printing, or no file could be opened
  bool any_measured_ = false;
};

}  // namespace app
