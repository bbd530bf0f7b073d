// file_outputs.cpp - each measurement handed, as it comes, to every output the command asked
// for: standard output's printer, the --report page, the --timeline file, and the notes on stderr.
#include "app/file_outputs.h"

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "app/out_of_memory.h"
#include "app/output/html_report.h"
#include "app/output/messages.h"
#include "app/output/timeline_table.h"

namespace app {
namespace {

// One file shown alone in the lines format: two lines, or one document.
bool single_file(const CommandLine& command) {
  return command.files.size() == 1 && command.format == output::OutputFormat::kLines &&
         command.resume.empty() && !command.summary;
}

output::PrinterChoice printer_choice(const CommandLine& command) {
  output::PrinterChoice choice;
  // The rows of a --resume table or a --summary: a table's, whatever the lines format would show.
  const bool rows_elsewhere = !command.resume.empty() || command.summary;
  choice.format = rows_elsewhere && command.format == output::OutputFormat::kLines
                      ? output::OutputFormat::kTsv
                      : command.format;
  choice.analyze = command.analyze;
  choice.header = command.header;
  choice.explain = command.measure.explain();
  choice.reference = command.measure.reference() != stereo_ratio::ReferenceCoder::kNone;
  choice.single = single_file(command);
  choice.provenance = output::provenance_of(command.measure);
  return choice;
}

// Whether the file could not be opened for want of a file descriptor.
bool out_of_descriptors(const stereo_ratio::Measurement& measurement) {
  return measurement.error().code() == stereo_ratio::ErrorCode::kCannotRead &&
         (measurement.error().system_error() == EMFILE ||
          measurement.error().system_error() == ENFILE);
}

// Takes the timeline out of a result, and with it the figures the ladder has
// per segment (the per-segment rungs and every segment's figures), and the reference coder's
// figures per segment.
void leave_out_segments(stereo_ratio::Result& result) {
  result.set_timeline(stereo_ratio::Timeline());
  if (!result.reference().segment_bits_per_value().empty()) {
    result.mutable_reference().mutable_segment_bits_per_value().clear();
  }
  stereo_ratio::Explanation& explanation = result.mutable_explanation();
  if (!explanation.per_segment()) return;
  explanation.set_per_segment(false);
  // The per-segment rungs as a measurement without segments has them: no figures.
  const auto no_figures = [](stereo_ratio::RungFigures& figures) {
    figures = stereo_ratio::RungFigures();
    figures.set_ideal_bits_per_value(NAN).set_ideal_ratio(NAN);
  };
  const stereo_ratio::Rung kPerSegmentRungs[] = {stereo_ratio::Rung::kPerSegment,
                                                 stereo_ratio::Rung::kAdaptive};
  for (stereo_ratio::ChannelExplanation* channel :
       {&explanation.mutable_lead(), &explanation.mutable_follow()}) {
    for (const stereo_ratio::Rung rung : kPerSegmentRungs) no_figures(channel->mutable_rung(rung));
    no_figures(channel->mutable_r4_residuals());
    for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
      channel->mutable_segment_bits_per_value(static_cast<stereo_ratio::Rung>(r)).clear();
    }
    channel->mutable_r4_residuals_segment_bits_per_value().clear();
    channel->mutable_segment_unsolved().clear();
    channel->mutable_segment_entropy_bits_per_value().clear();
    channel->mutable_r4_segment_entropy_bits_per_value().clear();
  }
  stereo_ratio::BothChannelsExplanation& both = explanation.mutable_both();
  const auto no_figure = [](stereo_ratio::BothChannelsFigure& figure) {
    figure.set_bits_per_value(NAN).set_ratio(NAN);
  };
  for (const stereo_ratio::Rung rung : kPerSegmentRungs) no_figure(both.mutable_rung(rung));
  no_figure(both.mutable_r4_residuals());
  explanation.mutable_correlation().clear();
  explanation.mutable_side_rms_dbfs().clear();
}

}  // namespace

FileOutputs::FileOutputs(const CommandLine& command, Progress& progress, output::OutputFile* report,
                         output::OutputFile* timeline, const std::vector<std::string>* files,
                         RowSink rows)
    : command_(command),
      files_(files != nullptr ? *files : command.files),
      rows_(std::move(rows)),
      progress_(progress),
      report_(report),
      timeline_(timeline),
      printer_(output::make_printer(printer_choice(command))),
      status_(single_file(command)) {}

bool FileOutputs::begin() {
  // The timeline's own write failure is found when it is finished.
  if (timeline_ != nullptr) {
    timeline_->write(output::provenance_comment(output::provenance_of(command_.measure)) +
                     output::timeline_header(
                         command_.measure.explain(),
                         command_.measure.reference() != stereo_ratio::ReferenceCoder::kNone));
  }
  return printer_->begin(*this);
}

bool FileOutputs::print(std::size_t index, const stereo_ratio::Measurement& measurement) {
  const std::string& file = files_[index];
  const MemoryContext context(file);
  try {
    return print_measurement(index, measurement);
  } catch (const std::bad_alloc&) {
    status_.out_of_memory();
    stopped_ = true;
    err(file + ": out of memory");
    return false;
  }
}

bool FileOutputs::print_measurement(std::size_t index,
                                    const stereo_ratio::Measurement& measurement) {
  const std::string& file = files_[index];
  // The report's own write failure is found when it is finished.
  if (report_ != nullptr) {
    report_->write(output::report_page_entry(index, file, measurement,
                                             command_.measure.default_sample_rate()));
  }
  status_.file_done(measurement);
  if (measurement.ok()) any_measured_ = true;
  // A file measured alone that finds no descriptor free, before any was
  // measured, with outputs open: they hold what the files would need, and
  // every file would say the same.
  if (!measurement.ok() && !any_measured_ && (report_ != nullptr || timeline_ != nullptr) &&
      out_of_descriptors(measurement)) {
    status_.descriptors_held();
    stopped_ = true;
    err(descriptors_held_text());
    return false;
  }
  if (!measurement.ok()) {
    const std::string message = output::error_text(measurement.error());
    err(message.empty() ? file + ": " + stereo_ratio::error_code_name(measurement.error().code())
                        : message);
    return printer_->failed(*this, file, measurement);
  }
  // What stdout shows is what the command asked for: the timeline the report
  // needs stays out of it, and with it the ladder's figures per segment.
  const bool trimmed = report_ != nullptr && !command_.measure.timeline();
  stereo_ratio::Measurement asked;
  if (trimmed) {
    asked = measurement;
    leave_out_segments(asked.mutable_result());
  }
  const stereo_ratio::Measurement& shown = trimmed ? asked : measurement;
  if (timeline_ != nullptr) {
    timeline_->write(
        output::timeline_rows(file, shown.result(), command_.measure.explain(),
                              command_.measure.reference() != stereo_ratio::ReferenceCoder::kNone));
  }
  return print_result(file, shown);
}

bool FileOutputs::print_result(const std::string& file,
                               const stereo_ratio::Measurement& measurement) {
  const stereo_ratio::Result& result = measurement.result();
  // What the figures stand for, when it is not plain: converted samples
  // (the analysis document says so in its input section), a header that
  // understated the length, a raw header cut from a file named headerless.
  for (const std::string& note : output::input_notes(result, !command_.analyze)) {
    err(file + ": " + note);
  }
  if (!command_.header_bytes_given && result.input().format() == "raw") {
    const std::string note = output::headerless_pcm_note(file, command_.measure.raw_header_bytes());
    if (!note.empty()) err(file + ": " + note);
  }
  return printer_->measured(*this, file, measurement);
}

bool FileOutputs::out(const std::string& text) {
  if (rows_) {
    if (rows_(text)) return true;
    status_.write_failed();
    stopped_ = true;
    return false;
  }
  if (progress_.write_out(text)) return true;
  const int error = errno;
  status_.write_failed();
  stopped_ = true;
  // A reader that went away (stereo-ratio ... | head) wants no more and no message.
  if (error != EPIPE) err(std::string("cannot write the results: ") + std::strerror(error));
  return false;
}

void FileOutputs::err(const std::string& line) {
  progress_.write_err("stereo-ratio: " + line + "\n");
}

std::string FileOutputs::descriptors_held_text() const {
  const char* outputs = report_ == nullptr     ? "the --timeline file"
                        : timeline_ == nullptr ? "the --report file"
                                               : "the --timeline and --report files";
  struct rlimit limit {};
  const std::string most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? " (ulimit -n is " + std::to_string(limit.rlim_cur) + ")"
                               : "";
  return std::string("no file can be measured: with ") + outputs +
         " open, this process can open no more files" + most + "; raise the limit";
}

}  // namespace app
