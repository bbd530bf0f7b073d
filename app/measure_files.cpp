// measure_files.cpp - a run over the files: the outputs opened before anything is measured, the
// files measured in order and handed to the outputs, the outputs put in place when whole.
#include "app/measure_files.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/exit_status.h"
#include "app/file_outputs.h"
#include "app/out_of_memory.h"
#include "app/output/clashes.h"
#include "app/output/html_report.h"
#include "app/output/output_file.h"
#include "app/progress.h"
#include "app/report_assets.h"
#include "app/resume.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {
namespace {

// Writes the report's head or tail; false when memory ran out, said on stderr.
bool write_report_part(output::OutputFile& report, const std::string& path, Progress& progress,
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

}  // namespace

int measure_files(const CommandLine& command) {
  if (!command.resume.empty() || command.summary) return measure_into_table(command);
  std::vector<int64_t> expected_frames;
  expected_frames.reserve(command.files.size());
  for (const std::string& file : command.files) {
    expected_frames.push_back(expected_frames_of(file, command.measure.raw_header_bytes()));
  }
  const bool show_progress = command.progress == ProgressMode::kAlways ||
                             (command.progress == ProgressMode::kAuto &&
                              isatty(STDERR_FILENO) == 1 && long_work(expected_frames));
  Progress progress(show_progress, std::move(expected_frames));

  // Before anything is opened or measured: an output that would replace an
  // input or the other output destroys what it replaces.
  const std::string refusal =
      output::refusal_of_outputs(command.timeline_file, command.report, command.files);
  if (!refusal.empty()) {
    progress.write_err("stereo-ratio: " + refusal + "\n");
    return kExitUsage;
  }

  // Before anything is measured: a timeline that cannot be written would
  // waste the measurement.
  output::OutputFile timeline;
  if (!command.timeline_file.empty()) {
    const std::string problem = timeline.open(command.timeline_file, output::Replaceable::kAnyFile);
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.timeline_file +
                         ": cannot create the timeline: " + problem + "\n");
      return kExitCannotCreate;
    }
  }

  // The report's file is opened before anything is measured, so that a
  // name it cannot have costs no measuring.
  output::OutputFile report;
  const bool reporting = !command.report.empty();
  if (reporting) {
    const std::string problem = report.open(command.report, output::Replaceable::kPageOrNothing);
    if (!problem.empty()) {
      progress.write_err("stereo-ratio: " + command.report +
                         ": cannot write the report: " + problem + "\n");
      return kExitCannotCreate;
    }
    if (!write_report_part(report, command.report, progress, output::report_page_head)) {
      return kExitOutOfMemory;
    }
  }

  const int jobs = command.jobs > 0 ? command.jobs : stereo_ratio::available_cpus();
  const int workers =
      static_cast<int>(std::min<std::size_t>(command.files.size(), static_cast<std::size_t>(jobs)));
  stereo_ratio::Options options = command.measure;
  // The report's data are the documents --analyze prints, checksums and
  // timeline included.
  options.set_checksums(command.analyze || reporting);
  if (reporting) options.set_timeline(true);
  // Automatic threads: files side by side share the CPUs out (measure_in_order).
  options.set_threads(command.threads >= 0 ? command.threads : 0);

  FileOutputs outputs(command, progress, reporting ? &report : nullptr,
                      timeline.is_open() ? &timeline : nullptr);
  bool all_files = false;
  if (outputs.begin()) {
    all_files = measure_in_order(command.files, options, workers, progress,
                                 [&](std::size_t index, stereo_ratio::Measurement& measurement) {
                                   return outputs.print(index, measurement);
                                 });
  }
  progress.clear();
  // A timeline or report that misses files is not put in place: the run
  // failed anyway, with status 74, and the previous file stays.
  if (!all_files || outputs.stopped()) return outputs.status();
  int status = outputs.status();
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
    if (!write_report_part(report, command.report, progress, output::report_page_tail)) {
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

}  // namespace app
