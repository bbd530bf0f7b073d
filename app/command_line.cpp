// command_line.cpp - the tool's arguments: options (getopt_long, GNU style) and the files to
// measure.
#include "app/command_line.h"

#include <getopt.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "app/entry/stereo_ratio_tool.h"

namespace app {
namespace {

// Long options get values above any character, so that when getopt_long
// reports a problem, optopt tells a long option (named as typed, "--jobs")
// from its short form ("-j").
enum OptionValue : int {
  kOptionHelp = 256,
  kOptionVersion,
  kOptionAnalyze,
  kOptionFormat,
  kOptionJobs,
  kOptionRaw,
  kOptionSwap,
  kOptionChannels,
  kOptionConvert,
  kOptionThreads,
  kOptionProgress,
  kOptionNoProgress,
  kOptionNoHeader,
  kOptionReport,
  kOptionHeaderBytes,
  kOptionTimeline,
  kOptionSegment,
  kOptionSampleRate,
  kOptionSkip,
  kOptionUntil,
  kOptionExplain,
  kOptionResume,
  kOptionResumeCheck,
  kOptionResumeMismatch,
  kOptionSummary,
  kOptionGroupBy,
  kOptionReference,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {"analyze", no_argument, nullptr, kOptionAnalyze},
    {"format", required_argument, nullptr, kOptionFormat},
    {"jobs", required_argument, nullptr, kOptionJobs},
    {"raw", no_argument, nullptr, kOptionRaw},
    {"swap", no_argument, nullptr, kOptionSwap},
    {"channels", required_argument, nullptr, kOptionChannels},
    {"convert", no_argument, nullptr, kOptionConvert},
    {"threads", required_argument, nullptr, kOptionThreads},
    {"progress", no_argument, nullptr, kOptionProgress},
    {"no-progress", no_argument, nullptr, kOptionNoProgress},
    {"no-header", no_argument, nullptr, kOptionNoHeader},
    {"report", required_argument, nullptr, kOptionReport},
    {"header-bytes", required_argument, nullptr, kOptionHeaderBytes},
    {"timeline", required_argument, nullptr, kOptionTimeline},
    {"segment", required_argument, nullptr, kOptionSegment},
    {"sample-rate", required_argument, nullptr, kOptionSampleRate},
    {"skip", required_argument, nullptr, kOptionSkip},
    {"until", required_argument, nullptr, kOptionUntil},
    {"explain", no_argument, nullptr, kOptionExplain},
    {"resume", required_argument, nullptr, kOptionResume},
    {"resume-check", no_argument, nullptr, kOptionResumeCheck},
    {"resume-mismatch", required_argument, nullptr, kOptionResumeMismatch},
    {"summary", no_argument, nullptr, kOptionSummary},
    {"group-by", required_argument, nullptr, kOptionGroupBy},
    {"reference", required_argument, nullptr, kOptionReference},
    {nullptr, 0, nullptr, 0},
};

// "-": every file name comes back in order as option 1, whatever
// POSIXLY_CORRECT says, so options may follow files. ":": a missing argument
// is reported as ':' rather than '?', and getopt_long prints nothing itself.
constexpr const char* kShortOptions = "-:hVf:j:";

// The name the tool was invoked by, for the hints that name it; set by
// parse_command_line, which like getopt_long runs one call at a time.
std::string invoked_name = "stereo-ratio";

// Every message about the command line is built here. The hint uses invoked_name, so
// parse_command_line must set that name before anything can fail. The text has no newline at its
// end.
std::string option_problem(const std::string& what) {
  return "stereo-ratio: " + what + " (try '" + invoked_name + " --help')";
}

// Whether until lies at or before skip whatever the recording: both counted
// from the same end in the same unit, or until counted from skip. 0 is the
// same place in frames and in seconds.
bool until_not_after_skip(const stereo_ratio::Place& skip, const stereo_ratio::Place& until) {
  using From = stereo_ratio::Place::From;
  if (until.from == From::kSkip) return until.value == 0;
  const bool zero = skip.value == 0 || until.value == 0;
  const bool until_in_seconds = !zero && until.seconds_scale > 0;
  if (until.from != skip.from) return false;
  if (!zero && until_in_seconds != (skip.seconds_scale > 0)) return false;
  // value / scale against the other's, cross-multiplied: scales are at most 10^9, values below
  // 2^63, so the products fit 128 bits.
  __extension__ typedef __int128 Int128;
  const Int128 skip_place =
      static_cast<Int128>(skip.value) * (until_in_seconds ? until.seconds_scale : 1);
  const Int128 until_place =
      static_cast<Int128>(until.value) * (until_in_seconds ? skip.seconds_scale : 1);
  return until.from == From::kStart ? until_place <= skip_place : until_place >= skip_place;
}

// Returns nullptr for a short option's character, since every value in the table is 256 or more.
// option_name relies on that to choose between the two spellings.
const option* long_option_for(int value) {
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (entry->val == value) return entry;
  }
  return nullptr;
}

// How the option getopt_long stopped at was written: "--jobs" or "-j".
std::string option_name(int value) {
  // The value tells which form was used: 'j' finds no entry and gives "-j", kOptionJobs gives
  // "--jobs". An abbreviated long option is named in full, as the table has it.
  const option* entry = long_option_for(value);
  if (entry != nullptr) return std::string("--") + entry->name;
  return std::string("-") + static_cast<char>(value);
}

// The long option as typed, without "=ARGUMENT".
std::string typed_long_option(const char* argument) {
  // Cuts at the first '=', so "--job=a=b" gives "--job"; without one the whole argument is the
  // name.
  const char* equals = std::strchr(argument, '=');
  return equals != nullptr ? std::string(argument, equals) : std::string(argument);
}

// The long options a prefix could stand for, when more than one.
std::string ambiguity(const std::string& typed) {
  // Anything that does not begin with "--" has no long-option prefix to look up; the empty answer
  // makes the caller report an unknown option.
  if (typed.size() < 2 || typed.compare(0, 2, "--") != 0) return "";
  const std::string prefix = typed.substr(2);
  std::string candidates;
  int count = 0;
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    // Compares only as many characters as were typed. "--he" fits both help and header-bytes and
    // gives "--help, --header-bytes".
    if (std::strncmp(entry->name, prefix.c_str(), prefix.size()) == 0) {
      candidates += std::string(count == 0 ? "" : ", ") + "--" + entry->name;
      ++count;
    }
  }
  // A single match is not an ambiguity, so it counts as none, and the caller falls back to its
  // message about an unknown option.
  return count > 1 ? candidates : "";
}

// A whole number from min to max written in decimal digits only (no sign, no
// blanks); false for anything else.
bool parse_int64(const char* text, int64_t min, int64_t max, int64_t& value) {
  // Without this test an empty argument, as in "--jobs=", would skip the loop and count as 0.
  if (*text == '\0') return false;
  int64_t number = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    const int next = *digit - '0';
    // Tests before multiplying, so number never passes max and the int64_t cannot overflow. With
    // max 2147483647 and number 214748364, a next digit of 7 gives a limit of 214748364 and
    // passes; 8 gives 214748363 and is refused. The division truncates toward zero, so max has to
    // be at least 9, as it is for every caller here.
    if (number > (max - next) / 10) return false;
    number = number * 10 + next;
  }
  // The lower bound can be tested only on the finished number, since its first digits alone may
  // lie below min. value is written after every test has passed, so a refused argument leaves the
  // caller's setting as it was. Leading zeros are accepted: "007" is 7.
  if (number < min) return false;
  value = number;
  return true;
}

// The same for an int.
bool parse_count(const char* text, int min, int max, int& value) {
  // Parsed in 64 bits first; both bounds are ints, so a number that passes fits the cast below.
  int64_t number = 0;
  if (!parse_int64(text, min, max, number)) return false;
  value = static_cast<int>(number);
  return true;
}

// "F,L", both counted from 1, into the library's channels counted from 0.
bool parse_channels(const char* text, stereo_ratio::Options& options) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  const std::string follow_text(text, comma);
  int follow = 0;
  int lead = 0;
  if (!parse_count(follow_text.c_str(), 1, INT_MAX, follow) ||
      !parse_count(comma + 1, 1, INT_MAX, lead)) {
    return false;
  }
  options.set_follow_channel(follow - 1);
  options.set_lead_channel(lead - 1);
  return true;
}

// "flac", "flac:LEVEL" (0 to 8), "wavpack" or "wavpack:MODE" (f, normal, h, hh) into
// the options' reference coder and setting.
bool parse_reference(const std::string& text, stereo_ratio::Options& options) {
  const std::size_t colon = text.find(':');
  const std::string coder = text.substr(0, colon);
  const std::string setting = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (colon != std::string::npos && setting.empty()) return false;
  if (coder == "flac") {
    if (!setting.empty() && (setting.size() != 1 || setting[0] < '0' || setting[0] > '8')) {
      return false;
    }
    options.set_reference(stereo_ratio::ReferenceCoder::kFlac);
  } else if (coder == "wavpack") {
    if (!setting.empty() && setting != "f" && setting != "normal" && setting != "h" &&
        setting != "hh") {
      return false;
    }
    options.set_reference(stereo_ratio::ReferenceCoder::kWavpack);
  } else {
    return false;
  }
  options.set_reference_setting(setting);
  return true;
}

// Applies one option with its argument (nullptr when it takes none); returns
// the problem, or "" when the argument was understood.
std::string apply_option(int value, const char* argument, CommandLine& command) {
  const auto invalid = [&](const char* expected) {
    return option_problem("invalid argument '" + std::string(argument) + "' for '" +
                          option_name(value) + "': " + expected);
  };
  switch (value) {
    case 'h':
    case kOptionHelp:
      command.help = true;
      break;
    case 'V':
    case kOptionVersion:
      command.version = true;
      break;
    case kOptionAnalyze:
      command.analyze = true;
      break;
    case 'f':
    case kOptionFormat:
      if (!output::parse_format(argument, command.format)) {
        return invalid("lines, tsv, csv or jsonl expected");
      }
      command.format_given = true;
      break;
    case 'j':
    case kOptionJobs:
      if (!parse_count(argument, 0, INT_MAX, command.jobs)) {
        return invalid("a whole number of files expected (0: one per CPU)");
      }
      break;
    case kOptionThreads:
      if (!parse_count(argument, 0, INT_MAX, command.threads)) {
        return invalid("a whole number of threads expected (0: automatic)");
      }
      break;
    case kOptionChannels:
      if (!parse_channels(argument, command.measure)) {
        return invalid("FOLLOW,LEAD expected, two channel numbers counted from 1");
      }
      break;
    case kOptionRaw:
      command.measure.set_input(stereo_ratio::InputKind::kRaw);
      break;
    case kOptionSwap:
      command.measure.set_swap_channels(true);
      break;
    case kOptionConvert:
      command.measure.set_convert_to_16_bit(true);
      break;
    case kOptionProgress:
      command.progress = ProgressMode::kAlways;
      break;
    case kOptionNoProgress:
      command.progress = ProgressMode::kNever;
      break;
    case kOptionNoHeader:
      command.header = false;
      break;
    case kOptionHeaderBytes: {
      int64_t bytes = 0;
      if (!parse_int64(argument, 0, INT64_MAX, bytes)) {
        return invalid("a whole number of bytes expected (0: no header)");
      }
      command.measure.set_raw_header_bytes(bytes);
      command.header_bytes_given = true;
      break;
    }
    case kOptionReport:
      if (*argument == '\0') return invalid("a file name expected");
      if (std::strcmp(argument, "-") == 0) {
        return invalid(
            "a file name expected (the page cannot share standard output with the "
            "results)");
      }
      command.report = argument;
      break;
    case kOptionTimeline:
      // Standard output holds the results; the timeline goes to a file of its own.
      if (std::strcmp(argument, "-") == 0 || *argument == '\0') {
        return invalid("a file name expected (standard output holds the results)");
      }
      command.timeline_file = argument;
      command.measure.set_timeline(true);
      break;
    case kOptionSegment: {
      int frames = 0;
      if (!parse_count(argument, 0, INT32_MAX, frames)) {
        return invalid("a whole number of frames expected (0: one second)");
      }
      command.measure.set_segment_frames(frames);
      command.measure.set_timeline(true);
      break;
    }
    case kOptionExplain:
      command.measure.set_explain(true);
      break;
    case kOptionResume:
      if (*argument == '\0' || std::strcmp(argument, "-") == 0) {
        return invalid("a table's file name expected (the rows are appended to it)");
      }
      command.resume = argument;
      break;
    case kOptionResumeCheck:
      command.resume_check = true;
      break;
    case kOptionResumeMismatch:
      if (std::strcmp(argument, "stop") == 0) {
        command.resume_restart = false;
      } else if (std::strcmp(argument, "restart") == 0) {
        command.resume_restart = true;
      } else {
        return invalid("stop or restart expected");
      }
      break;
    case kOptionSummary:
      command.summary = true;
      break;
    case kOptionGroupBy:
      if (*argument == '\0') return invalid("folder or a column's name expected");
      command.group_by = argument;
      command.summary = true;
      break;
    case kOptionReference:
      if (!parse_reference(argument, command.measure)) {
        return invalid(
            "flac, flac:LEVEL (0 to 8), wavpack or wavpack:MODE (f, normal, h, hh) expected");
      }
      break;
    case kOptionSampleRate: {
      int rate = 0;
      if (!parse_count(argument, 1, INT32_MAX, rate)) {
        return invalid("a sample rate in Hz expected, 1 or more");
      }
      command.measure.set_default_sample_rate(rate);
      break;
    }
    case kOptionSkip:
    case kOptionUntil: {
      stereo_ratio::Place& place =
          value == kOptionSkip ? command.measure.mutable_skip() : command.measure.mutable_until();
      if (!stereo_ratio::parse_place(argument, place) ||
          (value == kOptionSkip && place.from == stereo_ratio::Place::From::kSkip)) {
        return invalid(value == kOptionSkip
                           ? "a frame count or a time expected (44100, 90s, 1:30.5; -10s: "
                             "ten seconds before the end)"
                           : "a frame count or a time expected (44100, 90s, 1:30.5; -10s: "
                             "ten seconds before the end; +10s: ten seconds after --skip)");
      }
      (value == kOptionSkip ? command.skip_given : command.until_given) = true;
      break;
    }
    default:
      return option_problem("unexpected option value " + std::to_string(value));
  }
  return "";
}

// What getopt_long's '?' or ':' meant, as one line.
std::string getopt_problem(int result, char** argv) {
  // getopt_long leaves in optopt the value of the option it stopped at, 0 for a long option it
  // could not settle on, or the unknown short character. The tests below tell these apart, and the
  // one for 0 must come before the one that takes the rest for characters.
  const int value = optopt;
  // "--jobs" as the last argument has optopt kOptionJobs and is named "--jobs"; "-j" there has 'j'
  // and is named "-j".
  if (result == ':') return option_problem("option '" + option_name(value) + "' needs an argument");
  if (value == 0) {
    // An unknown or ambiguous long option; getopt_long has stepped past it.
    const std::string typed = typed_long_option(argv[optind - 1]);
    // The same code stands for an unknown name and for an ambiguous one, so the table is searched
    // again to find out which it was and to list the choices.
    const std::string candidates = ambiguity(typed);
    if (!candidates.empty()) {
      return option_problem("option '" + typed + "' is ambiguous: " + candidates);
    }
    return option_problem("unknown option '" + typed + "'");
  }
  // A known long option ends up here only when it was given an argument it does not take, as in
  // "--raw=1".
  if (value >= kOptionHelp) {
    return option_problem("option '" + option_name(value) + "' takes no argument");
  }
  return option_problem("unknown option '" + option_name(value) + "'");
}

// The table format a name ends in: ".tsv", ".csv", ".jsonl" (or ".ndjson"); false for another.
bool format_of_name(const std::string& name, output::OutputFormat& format) {
  const auto ends_with = [&](const char* end) {
    const std::size_t size = std::strlen(end);
    return name.size() > size && name.compare(name.size() - size, size, end) == 0;
  };
  if (ends_with(".tsv")) {
    format = output::OutputFormat::kTsv;
  } else if (ends_with(".csv")) {
    format = output::OutputFormat::kCsv;
  } else if (ends_with(".jsonl") || ends_with(".ndjson")) {
    format = output::OutputFormat::kJsonl;
  } else {
    return false;
  }
  return true;
}

// Why --resume, --summary and their options cannot run as given; "" when they can. Takes the
// table's format from its name when --format was not given.
std::string resume_problem(CommandLine& command) {
  if (command.resume.empty()) {
    if (command.resume_check)
      return option_problem(
          "--resume-check checks the rows of --resume's table; give --resume=TABLE");
    if (command.summary && command.analyze) {
      return option_problem(
          "--analyze prints JSON documents; --summary prints a table in their place");
    }
  } else {
    if (!command.format_given && !format_of_name(command.resume, command.format)) {
      return option_problem("--resume=" + command.resume +
                            ": give the table's format with --format tsv, csv or jsonl (its name "
                            "does not end in .tsv, .csv or .jsonl)");
    }
    if (command.analyze || command.format == output::OutputFormat::kLines) {
      return option_problem("--resume completes a table: give --format tsv, csv or jsonl");
    }
    if (!command.header) {
      return option_problem(
          "--resume reads the table's first lines, which say what made it: it cannot be combined "
          "with --no-header");
    }
    if (!command.report.empty() || !command.timeline_file.empty()) {
      return option_problem(std::string("--resume measures only the files its table lacks: ") +
                            (command.report.empty() ? "--timeline" : "--report") +
                            " would hold those alone; make it in a run of its own");
    }
  }
  if (!command.group_by.empty() && command.group_by != "folder") {
    for (const std::string& column : output::table_columns(
             command.measure.explain(),
             command.measure.reference() != stereo_ratio::ReferenceCoder::kNone)) {
      if (column == command.group_by) return "";
    }
    return option_problem("invalid argument '" + command.group_by +
                          "' for '--group-by': folder or a column of the table expected (file, "
                          "status, container, sample_rate, ...)");
  }
  return "";
}

}  // namespace

std::string program_name(const char* argv0) {
  const std::string invoked = argv0 != nullptr ? argv0 : "";
  // With no slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is kept.
  // "/usr/bin/tool" gives "tool"; a path ending in a slash gives an empty name, replaced below.
  const std::string name = invoked.substr(invoked.find_last_of('/') + 1);
  return name.empty() ? "stereo-ratio" : name;
}

ParsedCommandLine parse_command_line(int argc, char** argv) {
  ParsedCommandLine parsed;
  CommandLine& command = parsed.command;
  invoked_name = program_name(argc > 0 ? argv[0] : nullptr);
  optind = 0;  // glibc: start afresh, whatever an earlier call left
  opterr = 0;
  for (;;) {
    const int result = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (result == -1) break;
    if (result == 1) {
      command.files.emplace_back(optarg);
      continue;
    }
    if (result == '?' || result == ':') {
      parsed.problem = getopt_problem(result, argv);
      return parsed;
    }
    parsed.problem = apply_option(result, optarg, command);
    if (!parsed.problem.empty()) return parsed;
  }
  // After "--": every remaining argument is a file, even one that begins with '-'.
  for (int index = optind; index < argc; ++index) command.files.emplace_back(argv[index]);

  if (command.help || command.version) return parsed;
  int standard_inputs = 0;
  for (const std::string& file : command.files) standard_inputs += file == "-" ? 1 : 0;
  if (standard_inputs > 1) {
    parsed.problem = option_problem("standard input ('-') can be read only once per call");
  } else if (command.analyze && command.format != output::OutputFormat::kLines) {
    parsed.problem = option_problem(std::string("--analyze prints JSON documents; it cannot be "
                                                "combined with --format ") +
                                    output::format_name(command.format));
  } else if (until_not_after_skip(command.measure.skip(), command.measure.until())) {
    // Worded for what was given: without --skip the excerpt begins at the start, without
    // --until it ends at the end.
    const char* why = !command.skip_given    ? "--until's place is the recording's start"
                      : !command.until_given ? "--skip's place is the recording's end"
                                             : "--until's place is not after --skip's";
    parsed.problem = option_problem(std::string(why) + ": the excerpt would hold no frame");
  }
  if (parsed.problem.empty()) parsed.problem = resume_problem(command);
  return parsed;
}

}  // namespace app
