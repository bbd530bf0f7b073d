// driver.cpp - the command line: arguments in, result lines or table rows and exit status out.
#include "app/driver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/analysis.h"
#include "app/batch.h"
#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/html_report.h"
#include "app/out_of_memory.h"
#include "app/output_file.h"
#include "app/progress.h"
#include "app/ratio_text.h"
#include "app/report.h"
#include "app/report_assets.h"
#include "app/standard_streams.h"
#include "app/timeline_table.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {
namespace {

// Writes what is left in stdout's buffer; 0, or the write failure's status
// after saying so on stderr. A reader that went away (head) is no news to
// whoever made it go: that stops the output silently.
int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (errno != EPIPE) {
      std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(errno));
    }
    return kExitWriteFailed;
  }
  return 0;
}

// Whether a file's name says headerless PCM (sox's and ffmpeg's raw names),
// which the raw layout's header would cut the start of.
bool headerless_pcm_name(const std::string& file) {
  const std::size_t dot = file.find_last_of("./");
  if (dot == std::string::npos || file[dot] != '.') return false;
  std::string extension = file.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "pcm" || extension == "s16" || extension == "s16le" || extension == "sw";
}

// Whether the file could not be opened for want of a file descriptor.
bool out_of_descriptors(const stereo_ratio::Measurement& measurement) {
  return measurement.error.code == stereo_ratio::ErrorCode::kCannotRead &&
         (measurement.error.system_error == EMFILE || measurement.error.system_error == ENFILE);
}

int exit_status_for(stereo_ratio::ErrorCode code) {
  switch (code) {
    case stereo_ratio::ErrorCode::kNone:
      return 0;
    case stereo_ratio::ErrorCode::kInvalidArgument:
      return kExitUsage;
    case stereo_ratio::ErrorCode::kInvalidInput:
      return kExitBadInput;
    case stereo_ratio::ErrorCode::kCannotRead:
      return kExitCannotRead;
    case stereo_ratio::ErrorCode::kOutOfMemory:
      return kExitOutOfMemory;
    case stereo_ratio::ErrorCode::kCancelled:  // the tool never asks a measurement to stop
      break;
  }
  return kExitBadInput;
}

// Prints each measurement as it comes, adds it to the report when one is
// written and its timeline to the --timeline file when one is open, and keeps
// what the exit status needs.
class Printer {
 public:
  //   IN  report, timeline  the open --report and --timeline files, or nullptr
  Printer(const CommandLine& command, Progress& progress, OutputFile* report, OutputFile* timeline)
      : command_(command),
        progress_(progress),
        report_(report),
        timeline_(timeline),
        single_(command.files.size() == 1 && command.format == OutputFormat::kLines),
        explain_(command.measure.explain) {}

  // The table's header, before any file.
  bool begin() {
    // The timeline's own write failure is found when it is finished.
    if (timeline_ != nullptr) timeline_->write(timeline_header(explain_));
    if (command_.format == OutputFormat::kLines || !command_.header) return true;
    return write(table_header(command_.format, explain_));
  }

  // Returns false when stdout could not be written, or memory ran out
  // (said on stderr, naming the file): then nothing more is.
  bool print(std::size_t index, const stereo_ratio::Measurement& measurement) {
    const std::string& file = command_.files[index];
    const MemoryContext context(file);
    try {
      return print_measurement(index, measurement);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      stopped_ = true;
      if (single_) single_status_ = kExitOutOfMemory;
      problem(file + ": out of memory");
      return false;
    }
  }

  // Whether stdout could not be written, which stopped the files.
  bool write_failed() const { return write_failed_; }
  // Whether printing stopped before every file was printed.
  bool stopped() const { return stopped_ || write_failed_; }

  // The exit status once every file was printed (or printing failed).
  int status() const {
    if (write_failed_) return kExitWriteFailed;
    if (descriptors_held_) return kExitCannotRead;
    if (single_) return single_status_;
    if (out_of_memory_) return kExitOutOfMemory;
    return all_clean_ ? 0 : 1;
  }

 private:
  bool print_measurement(std::size_t index, const stereo_ratio::Measurement& measurement) {
    const std::string& file = command_.files[index];
    // The report's own write failure is found when it is finished.
    if (report_ != nullptr)
      report_->write(
          report_page_entry(index, file, measurement, command_.measure.default_sample_rate));
    if (!measured_cleanly(measurement)) all_clean_ = false;
    if (measurement.ok()) any_measured_ = true;
    // A file measured alone that finds no descriptor free, before any was
    // measured, with outputs open: they hold what the files would need, and
    // every file would say the same.
    if (!measurement.ok() && !any_measured_ && (report_ != nullptr || timeline_ != nullptr) &&
        out_of_descriptors(measurement)) {
      descriptors_held_ = true;
      stopped_ = true;
      problem(descriptors_held_text());
      return false;
    }
    if (!measurement.ok()) {
      const stereo_ratio::ErrorCode code = measurement.error.code;
      if (code == stereo_ratio::ErrorCode::kOutOfMemory) out_of_memory_ = true;
      if (single_) single_status_ = exit_status_for(code);
      const std::string message = error_text(measurement.error);
      problem(message.empty() ? file + ": " + stereo_ratio::error_code_name(code) : message);
      // Among several analysis documents, one with the error keeps the lines
      // matched to the inputs.
      if (command_.analyze && !single_) {
        return write(dump_json(error_document(file, measurement.error)) + "\n");
      }
      if (command_.format == OutputFormat::kLines) return true;
      return write(table_row(command_.format, file, measurement, explain_));
    }
    // What stdout shows is what the command asked for: the timeline the report
    // needs stays out of it, and with it the ladder's figures per segment.
    const bool trimmed = report_ != nullptr && !command_.measure.timeline;
    stereo_ratio::Measurement asked;
    if (trimmed) {
      asked = measurement;
      leave_out_segments(asked.result);
    }
    const stereo_ratio::Measurement& shown = trimmed ? asked : measurement;
    const stereo_ratio::Result& result = shown.result;
    if (single_) single_status_ = result.follow.verified;
    if (timeline_ != nullptr) timeline_->write(timeline_rows(file, result, explain_));
    return print_result(file, shown);
  }

  // A measured file's results on stdout and its notes on stderr; false when
  // stdout could not be written.
  bool print_result(const std::string& file, const stereo_ratio::Measurement& measurement) {
    const stereo_ratio::Result& result = measurement.result;
    // What the figures stand for, when it is not plain: converted samples
    // (the analysis document says so in its input section), a header that
    // understated the length.
    for (const std::string& note : input_notes(result, !command_.analyze)) {
      problem(file + ": " + note);
    }
    const int64_t header = command_.measure.raw_header_bytes;
    if (!command_.header_bytes_given && header > 0 && result.input.format == "raw" &&
        headerless_pcm_name(file)) {
      const std::string frames =
          header % 4 == 0 ? " (" + std::to_string(header / 4) + " frames)" : "";
      problem(file +
              ": note: a file named so usually holds headerless PCM, but it was read in "
              "the raw layout, whose first " +
              std::to_string(header) + " bytes" + frames +
              " are skipped as a header: give --header-bytes 0 to measure every frame");
    }
    if (command_.format != OutputFormat::kLines) {
      if (!write(table_row(command_.format, file, measurement, explain_))) return false;
      channel_lines(file, result);
      return true;
    }
    if (command_.analyze) {
      if (!write(dump_json(analysis_document(result)) + "\n")) return false;
      channel_lines(file, result);
      return true;
    }
    // The head/tail convention: a header per file, a blank line between files.
    const std::string shown_name = file == "-" ? "standard input" : file;
    if (!single_ && !write(std::string(printed_ ? "\n" : "") + "==> " + shown_name + " <==\n")) {
      return false;
    }
    printed_ = true;
    // Each channel's problems right after its line, as a single run has always put them.
    if (!write(ratio_line(result.lead.ratio))) return false;
    channel_lines(file, "lead", result.lead, result.frames);
    if (!write(ratio_line(result.follow.ratio))) return false;
    channel_lines(file, "follow", result.follow, result.frames);
    if (explain_ && !write(ladder_lines(result))) return false;
    ladder_notes(file, result);
    return true;
  }

  bool write(const std::string& text) {
    if (progress_.write_out(text)) return true;
    const int error = errno;
    write_failed_ = true;
    // A reader that went away (stereo-ratio ... | head) wants no more and no message.
    if (error != EPIPE) problem(std::string("cannot write the results: ") + std::strerror(error));
    return false;
  }

  void problem(const std::string& line) { progress_.write_err("stereo-ratio: " + line + "\n"); }

  std::string descriptors_held_text() const {
    const char* outputs = report_ == nullptr     ? "the --timeline file"
                          : timeline_ == nullptr ? "the --report file"
                                                 : "the --timeline and --report files";
    struct rlimit limit {};
    const std::string most =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            ? " (ulimit -n is " + std::to_string(limit.rlim_cur) + ")"
            : "";
    return std::string("no file can be measured: with ") + outputs +
           " open, this process can open no more files" + most + "; raise the limit";
  }

  // An analysis document: indented for one file, one line each for several.
  std::string dump_json(const nlohmann::ordered_json& document) const {
    // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
    return document.dump(single_ ? 2 : -1, ' ', false,
                         nlohmann::ordered_json::error_handler_t::replace);
  }

  // A channel's problems and the note on an unsolved predictor, on stderr.
  void channel_lines(const std::string& file, const char* name,
                     const stereo_ratio::ChannelResult& channel, int32_t frames) {
    for (const std::string& line : channel_problems(name, channel)) problem(file + ": " + line);
    const std::string note = predictor_note(name, channel, frames);
    if (!note.empty()) problem(file + ": " + note);
  }
  void channel_lines(const std::string& file, const stereo_ratio::Result& result) {
    channel_lines(file, "lead", result.lead, result.frames);
    channel_lines(file, "follow", result.follow, result.frames);
    ladder_notes(file, result);
  }
  // Why a rung of the ladder has no figures (--explain).
  void ladder_notes(const std::string& file, const stereo_ratio::Result& result) {
    for (const std::string& note : app::ladder_notes(result)) problem(file + ": " + note);
  }

  const CommandLine& command_;
  Progress& progress_;
  OutputFile* const report_;
  OutputFile* const timeline_;
  const bool single_;   // one file, two lines (or one document): today's exit status
  const bool explain_;  // --explain: the ladder after the lines, in the tables and the timeline
  int single_status_ = 0;
  bool all_clean_ = true;
  bool out_of_memory_ = false;
  bool write_failed_ = false;
  bool stopped_ = false;  // memory ran out while printing, or no file could be opened
  bool any_measured_ = false;
  bool descriptors_held_ = false;  // the outputs hold the descriptors the files need
  bool printed_ = false;
};

// Writes the report's head or tail; false when memory ran out, said on stderr.
bool write_report_part(OutputFile& report, const std::string& path, Progress& progress,
                       std::string (*part)(const ReportAssets&)) {
  const MemoryContext context(path);
  try {
    report.write(part(report_assets()));
    return true;
  } catch (const std::bad_alloc&) {
    progress.write_err("stereo-ratio: " + path + ": cannot write the report: out of memory\n");
    return false;
  }
}

// Why the --report and --timeline files cannot be written as named: one
// of them is also an input, or what standard output or standard error
// write to (a file, which the output would replace, or a pipe, where it
// would be spliced with the results), or both are one file; "" when they
// can. A terminal or /dev/null takes them as any device does.
std::string refusal_of_outputs(const CommandLine& command) {
  struct Output {
    const std::string& path;
    const char* what;
  };
  struct Stream {
    int fd;
    const char* name;
  };
  if (command.timeline_file.empty() && command.report.empty()) return "";
  const Output outputs[] = {{command.timeline_file, "timeline"}, {command.report, "report"}};
  const Stream streams[] = {{STDOUT_FILENO, "standard output, where the results go"},
                            {STDERR_FILENO, "standard error, where the messages go"}};
  std::vector<FilePlace> inputs;
  for (const std::string& input : command.files) inputs.push_back(place_of(input));
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    const FilePlace place = place_of(output.path);
    for (const FilePlace& input : inputs) {
      if (same_place(place, input)) {
        return output.path + ": the " + output.what + " file is also an input; give another file";
      }
    }
    for (const Stream& stream : streams) {
      if (same_place(place, place_of_descriptor(stream.fd))) {
        return output.path + ": the " + output.what + " file is also " + stream.name +
               "; give another file";
      }
    }
  }
  if (!command.timeline_file.empty() && !command.report.empty() &&
      same_place(place_of(command.timeline_file), place_of(command.report))) {
    return command.report + ": named as both the report and the timeline file; give each its own";
  }
  return "";
}

int measure_files(const CommandLine& command) {
  std::vector<int64_t> expected_frames;
  expected_frames.reserve(command.files.size());
  for (const std::string& file : command.files) {
    expected_frames.push_back(expected_frames_of(file, command.measure.raw_header_bytes));
  }
  const bool show_progress = command.progress == ProgressMode::kAlways ||
                             (command.progress == ProgressMode::kAuto &&
                              isatty(STDERR_FILENO) == 1 && long_work(expected_frames));
  Progress progress(show_progress, std::move(expected_frames));

  // Before anything is opened or measured: an output that would replace an
  // input or the other output destroys what it replaces.
  const std::string refusal = refusal_of_outputs(command);
  if (!refusal.empty()) {
    progress.write_err("stereo-ratio: " + refusal + "\n");
    return kExitUsage;
  }

  // Before anything is measured: a timeline that cannot be written would
  // waste the measurement.
  OutputFile timeline;
  if (!command.timeline_file.empty()) {
    const std::string problem = timeline.open(command.timeline_file, Replaceable::kAnyFile);
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.timeline_file +
                         ": cannot create the timeline: " + problem + "\n");
      return kExitCannotCreate;
    }
  }

  // The report's file is opened before anything is measured, so that a
  // name it cannot have costs no measuring.
  OutputFile report;
  const bool reporting = !command.report.empty();
  if (reporting) {
    const std::string problem = report.open(command.report, Replaceable::kPageOrNothing);
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.report +
                         ": cannot write the report: " + problem + "\n");
      return kExitCannotCreate;
    }
    if (!write_report_part(report, command.report, progress, report_page_head)) {
      return kExitOutOfMemory;
    }
  }

  const int jobs = command.jobs > 0 ? command.jobs : stereo_ratio::available_cpus();
  const int workers =
      static_cast<int>(std::min<std::size_t>(command.files.size(), static_cast<std::size_t>(jobs)));
  stereo_ratio::Options options = command.measure;
  // The report's data are the documents --analyze prints, checksums and
  // timeline included.
  options.checksums = command.analyze || reporting;
  if (reporting) options.timeline = true;
  // Workers times threads must stay within the CPUs unless asked otherwise.
  options.threads = command.threads >= 0 ? command.threads : (workers > 1 ? 1 : 0);

  Printer printer(command, progress, reporting ? &report : nullptr,
                  timeline.is_open() ? &timeline : nullptr);
  bool all_files = false;
  if (printer.begin()) {
    all_files = measure_in_order(command.files, options, workers, progress,
                                 [&](std::size_t index, stereo_ratio::Measurement& measurement) {
                                   return printer.print(index, measurement);
                                 });
  }
  progress.clear();
  // A timeline or report that misses files is not put in place: the run
  // failed anyway, with status 74, and the previous file stays.
  if (!all_files || printer.stopped()) return printer.status();
  int status = printer.status();
  // Each file's own write failure, said once, here.
  if (timeline.is_open()) {
    const std::string problem = timeline.finish();
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.timeline_file +
                         ": cannot write the timeline: " + problem + "\n");
      status = kExitWriteFailed;
    }
  }
  if (reporting) {
    if (!write_report_part(report, command.report, progress, report_page_tail)) {
      return kExitOutOfMemory;
    }
    const std::string problem = report.finish();
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.report +
                         ": cannot write the report: " + problem + "\n");
      status = kExitWriteFailed;
    }
  }
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  const ParsedCommandLine parsed = parse_command_line(argc, argv);
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  if (!parsed.problem.empty()) {
    std::fprintf(stderr, "%s\n", parsed.problem.c_str());
    return kExitUsage;
  }
  const CommandLine& command = parsed.command;
  // A stdout closed at the start cannot take the results: said before
  // anything is measured or written elsewhere.
  if (closed_streams().output) {
    std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(EBADF));
    return kExitWriteFailed;
  }
  if (command.help) {
    std::fputs(usage_line(program).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(help_text(), stdout);
    return finish_output();
  }
  if (command.version) {
    std::printf("stereo-ratio %s\n", stereo_ratio::version());
    return finish_output();
  }
  if (command.files.empty()) {
    std::fputs(usage_line(program).c_str(), stderr);
    return kExitUsage;
  }
  if (!command.report.empty() && !report_assets().has_libraries()) {
    std::fputs(
        "stereo-ratio: --report is not available: this stereo-ratio was built without the "
        "charting libraries the page needs (dygraphs and Chart.js; Debian: libjs-dygraphs "
        "libjs-chart.js); install them and build it again\n",
        stderr);
    return kExitUnavailable;
  }
  return measure_files(command);
}

}  // namespace app
