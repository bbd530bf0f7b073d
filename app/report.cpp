// report.cpp - a measured file as the tool prints it: ratio lines, table rows, problem lines.
#include "app/report.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "app/ratio_text.h"

namespace app {
namespace {

constexpr const char* kColumns[] = {"file",         "frames",        "lead_ratio",
                                    "follow_ratio", "lead_verified", "follow_verified",
                                    "status",       "error"};

// The problem a row's error column holds: why it was not measured, or what
// went wrong in a channel; "" when nothing did.
std::string row_problem(const std::string& file, const stereo_ratio::Measurement& measurement) {
  if (!measurement.ok()) return message_without_name(file, error_text(measurement.error));
  std::string joined;
  for (const std::string& problem : channel_problems(measurement.result)) {
    joined += (joined.empty() ? "" : "; ") + problem;
  }
  return joined;
}

std::string text_row(OutputFormat format, const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index != 0) row += format == OutputFormat::kTsv ? '\t' : ',';
    row += format == OutputFormat::kTsv ? tsv_field(fields[index]) : csv_field(fields[index]);
  }
  return row + "\n";
}

std::string json_row(const std::string& file, const stereo_ratio::Measurement& measurement) {
  using Json = nlohmann::ordered_json;
  Json row;
  row["file"] = file;
  const bool measured = measurement.ok();
  const stereo_ratio::Result& result = measurement.result;
  row["frames"] = measured ? Json(result.frames) : Json(nullptr);
  row["lead_ratio"] = measured ? Json(result.lead.ratio) : Json(nullptr);
  row["follow_ratio"] = measured ? Json(result.follow.ratio) : Json(nullptr);
  row["lead_verified"] = measured ? Json(result.lead.verified) : Json(nullptr);
  row["follow_verified"] = measured ? Json(result.follow.verified) : Json(nullptr);
  row["status"] = row_status(measurement);
  const std::string problem = row_problem(file, measurement);
  row["error"] = problem.empty() ? Json(nullptr) : Json(problem);
  // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
  return row.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

const stereo_ratio::Terms kCommandLineTerms = {"--convert", "--raw", "--channels FOLLOW,LEAD", 1};

std::string error_text(const stereo_ratio::Error& error) {
  if (error.wording.empty()) return error.message;
  return stereo_ratio::error_message(error, kCommandLineTerms);
}

const char* row_status(const stereo_ratio::Measurement& measurement) {
  if (!measurement.ok()) return "error";
  const stereo_ratio::Result& result = measurement.result;
  if (result.lead.mismatch_index != 0 || result.follow.mismatch_index != 0) return "mismatch";
  if (result.lead.cut_index != 0 || result.follow.cut_index != 0) return "cut";
  return "ok";
}

bool measured_cleanly(const stereo_ratio::Measurement& measurement) {
  return std::string(row_status(measurement)) == "ok";
}

std::vector<std::string> channel_problems(const char* name,
                                          const stereo_ratio::ChannelResult& channel) {
  std::vector<std::string> problems;
  if (channel.cut_index != 0) {
    problems.push_back(std::string(name) + " channel could not be coded past index " +
                       std::to_string(channel.cut_index) +
                       ": a bit symbol there met an empty interval (the value is far longer "
                       "than any code the model was counted on)");
  }
  if (channel.mismatch_index != 0) {
    problems.push_back(std::string(name) + " channel failed verification at index " +
                       std::to_string(channel.mismatch_index) +
                       ": the decoded value differs from the coded one");
  }
  return problems;
}

std::vector<std::string> channel_problems(const stereo_ratio::Result& result) {
  std::vector<std::string> problems = channel_problems("lead", result.lead);
  for (std::string& problem : channel_problems("follow", result.follow)) {
    problems.push_back(std::move(problem));
  }
  return problems;
}

std::string message_without_name(const std::string& file, const std::string& message) {
  const std::string prefix = file + ": ";
  if (message.compare(0, prefix.size(), prefix) == 0) return message.substr(prefix.size());
  return message;
}

std::string ratio_lines(const stereo_ratio::Result& result) {
  return ratio_line(result.lead.ratio) + ratio_line(result.follow.ratio);
}

std::string table_header(OutputFormat format) {
  if (format == OutputFormat::kJsonl) return "";
  return text_row(format, std::vector<std::string>(std::begin(kColumns), std::end(kColumns)));
}

std::string table_row(OutputFormat format, const std::string& file,
                      const stereo_ratio::Measurement& measurement) {
  if (format == OutputFormat::kJsonl) return json_row(file, measurement);
  std::vector<std::string> fields(std::size(kColumns));
  fields[0] = file;
  if (measurement.ok()) {
    const stereo_ratio::Result& result = measurement.result;
    fields[1] = std::to_string(result.frames);
    fields[2] = ratio_text(result.lead.ratio);
    fields[3] = ratio_text(result.follow.ratio);
    fields[4] = std::to_string(result.lead.verified);
    fields[5] = std::to_string(result.follow.verified);
  }
  fields[6] = row_status(measurement);
  fields[7] = row_problem(file, measurement);
  return text_row(format, fields);
}

std::string tsv_field(const std::string& text) {
  std::string field;
  for (const char c : text) {
    switch (c) {
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      case '\\':
        field += "\\\\";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

}  // namespace app
