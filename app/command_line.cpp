// command_line.cpp - the tool's arguments: options (getopt_long, GNU style) and the files to
// measure.
#include "app/command_line.h"

#include <getopt.h>

#include <climits>
#include <cstdint>
#include <cstring>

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
    {nullptr, 0, nullptr, 0},
};

// "-": every file name comes back in order as option 1, whatever
// POSIXLY_CORRECT says, so options may follow files. ":": a missing argument
// is reported as ':' rather than '?', and getopt_long prints nothing itself.
constexpr const char* kShortOptions = "-:hVf:j:";

// The name the tool was invoked by, for the hints that name it; set by
// parse_command_line, which like getopt_long runs one call at a time.
std::string invoked_name = "stereo-ratio";

constexpr const char* kHelpText =
    "Measures how well stereo 16-bit recordings compress losslessly: a\n"
    "least-squares inter-channel predictor fitted over the whole recording, then\n"
    "a range coder with one static bit-position model. Both coded streams are\n"
    "decoded again and compared with what was coded.\n"
    "\n"
    "Options (before or after the files; '--' ends them):\n"
    "  -f, --format=FORMAT  lines (default): two lines per file; tsv, csv, jsonl:\n"
    "                       one table row per file (see Tables)\n"
    "      --no-header      no header row in a TSV or CSV table (to join the\n"
    "                       tables of several calls)\n"
    "      --analyze        one JSON document per file in place of the two lines:\n"
    "                       the predictor, the model, each stream's size and CRC-32\n"
    "                       (indented for one file, one document a line for several,\n"
    "                       with the error for a file that could not be measured)\n"
    "      --report=FILE    also write FILE, one self-contained HTML page: a table\n"
    "                       and a chart of every file's ratios, and for each file\n"
    "                       its timeline, model and predictor as charts; stdout\n"
    "                       and the exit status stay as they are without it\n"
    "  -j, --jobs=N         measure N files side by side (default, or 0: one per\n"
    "                       CPU this process may run on); results keep the order\n"
    "                       of the arguments\n"
    "      --threads=N      threads for each measurement (default: 1 when files are\n"
    "                       measured side by side, else automatic; 0: automatic)\n"
    "      --raw            read every file in the raw layout (below), even one that\n"
    "                       begins like an audio file\n"
    "      --header-bytes=N\n"
    "                       the raw layout's header: N bytes (default 64000; 0 for\n"
    "                       frames as a pipe gives them: sox -t raw, ffmpeg -f s16le)\n"
    "      --channels=F,L   the file's channels to measure as follow and lead,\n"
    "                       counted from 1 (for audio with more than two)\n"
    "      --swap           exchange the follow and lead channels\n"
    "      --convert        measure audio that is not 16-bit PCM after converting\n"
    "                       it to 16 bits: rounded to the nearest value, halves up,\n"
    "                       no dither, the same samples on every machine\n"
    "      --progress       show a progress line on stderr; --no-progress: never\n"
    "                       (default: when stderr is a terminal and there is more\n"
    "                       than one file or about ten minutes of audio)\n"
    "      --timeline=FILE  write each file's timeline to FILE as TSV: one row per\n"
    "                       segment and channel with its coded bytes, bits per\n"
    "                       value, level, peak, clipped samples, residual level\n"
    "                       and prediction gain; with --analyze, also in each\n"
    "                       document\n"
    "      --segment=FRAMES frames per segment of the timeline (default, or 0: one\n"
    "                       second, at least 1000 frames); with --analyze, puts\n"
    "                       the timeline in each document even without --timeline\n"
    "      --sample-rate=HZ the sample rate of raw input, which gives none, for\n"
    "                       the timeline and for times (default 44100)\n"
    "      --skip=PLACE     measure an excerpt, as a recording of its own: from\n"
    "                       PLACE (a frame count, or a time: 90s, 1:30.5; a\n"
    "                       leading '-' counts from the end)\n"
    "      --until=PLACE    ... up to PLACE, not included ('-10s': ten seconds\n"
    "                       before the end; '+': after the --skip place)\n"
    "      --explain        also measure what each stage of the scheme buys: each\n"
    "                       channel's ideal bits per value with no prediction\n"
    "                       (R0), its own history (R1), both histories (R2), the\n"
    "                       measured predictor (R3) and, with a timeline, a fit\n"
    "                       per segment (R4); R3 as coded and its entropy. After\n"
    "                       the two lines, in the tables, the timeline and\n"
    "                       --analyze (see Why the bits go in the README)\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Input: audio files (WAV, W64, RF64, FLAC, AIFF, CAF, ... as libsndfile reads\n"
    "them, recognised by content; left is the follow channel, right the lead) or\n"
    "raw recordings: a 64000-byte header (skipped, never read; --header-bytes sets\n"
    "its size), then frames of two signed 16-bit little-endian values: the first\n"
    "value of each frame is the follow channel, the second the lead channel.\n"
    "Trailing bytes that do not fill a frame are ignored. At least 2 frames, at\n"
    "most 2147483647. An audio file whose audio ends before its header says is\n"
    "refused, as is a file that plainly is no recording (an image, an archive,\n"
    "...; --raw reads it anyway). FILE '-' is standard input (once per call): a\n"
    "file redirected to it is read in place, a pipe held in memory (about 4 bytes\n"
    "per frame, at most the size of the largest raw recording).\n"
    "\n"
    "Output: two lines per file, 'Compression ratio  R', lead channel first, then\n"
    "follow channel, where R is the coded size over the raw size (2 bytes per\n"
    "frame), six decimals, an exact tie rounded up. With several files, each\n"
    "file's lines follow a line '==> FILE <==' ('==> standard input <==' for\n"
    "'-'), and a blank line separates files. Lines on stderr with 'note:' keep\n"
    "the figures but say what they stand for (converted samples, a channel coded\n"
    "as its raw samples because its predictor was left unsolved, ...).\n"
    "\n"
    "Tables (--format tsv, csv, jsonl): one row per file, in the order of the\n"
    "arguments, with the columns\n"
    "  file, frames, lead_ratio, follow_ratio, lead_verified, follow_verified,\n"
    "  status, error, lead_defect, follow_defect, sample_rate, duration,\n"
    "  container, encoding, converted, lead_bits_per_value, follow_bits_per_value,\n"
    "  lead_peak_dbfs, follow_peak_dbfs, lead_rms_dbfs, follow_rms_dbfs,\n"
    "  lead_clipped, follow_clipped, first_frame, input_frames\n"
    "status is ok (measured, both channels verified), cut (a channel's coding\n"
    "ended early), mismatch (a decoded value differed) or error (not measured:\n"
    "the measured columns are empty, null in JSON). error says what went wrong.\n"
    "duration is in seconds; it and sample_rate are empty (null) for raw input.\n"
    "The levels are in dBFS (empty for silence), clipped counts samples at the\n"
    "16-bit limits; first_frame is where the measured frames begin among the\n"
    "input's input_frames (0 and frames unless --skip or --until cut an excerpt).\n"
    "TSV and CSV start with a header row unless --no-header is given; their\n"
    "ratios, bits per value and durations have six decimals. TSV writes a tab,\n"
    "newline, carriage return or backslash in a field as \\t, \\n, \\r or \\\\;\n"
    "CSV quotes a field holding a comma, quote, CR or LF and doubles its quotes\n"
    "(RFC 4180, rows end in LF); JSON Lines gives exact doubles and replaces\n"
    "bytes that are not UTF-8 by U+FFFD. Every problem is also reported on\n"
    "stderr.\n"
    "\n"
    "Exit status, for one file without --format tsv/csv/jsonl, when the two lines\n"
    "(or the document) are printed: the follow channel's verification count,\n"
    "which is n-4 for n > 5 frames (1 for n <= 5) when every decoded value\n"
    "matches; the shell sees it modulo 256. Any disagreement is also reported on\n"
    "stderr. When nothing is printed on stdout, the status is one of:\n"
    "  64  no input file given, an option or its argument is wrong,\n"
    "      --channels names a channel the file lacks, the --report or\n"
    "      --timeline file is also an input or where stdout or stderr go, or\n"
    "      both are one file, or --skip and --until leave no frame\n"
    "  65  the recording cannot be measured (empty, too short, too long, mono or\n"
    "      more than two channels without --channels, a sample format that needs\n"
    "      --convert, no recording at all, a residual too large for the coder,\n"
    "      or an excerpt that does not fit it)\n"
    "  66  the file cannot be opened or read, is not a regular file, is a\n"
    "      damaged audio file, or changed while it was being measured; or, with\n"
    "      any number of files, the --report and --timeline files hold the last\n"
    "      descriptors the process may open (ulimit -n) and no file can be\n"
    "      opened at all\n"
    "  69  --report, in a build without the charting libraries\n"
    "  71  out of memory\n"
    "  73  the --report or --timeline file cannot be created\n"
    "  74  the results could not be written to stdout (or to the --report or\n"
    "      --timeline file); a reader that went away (| head) stops the run\n"
    "      silently\n"
    "With several files, or with a table format: 0 when every file was measured\n"
    "and both its channels verified, 1 otherwise; 64 for a wrong option, 66 when\n"
    "the --report and --timeline files leave no descriptor to open any file, 71\n"
    "when memory ran out, 73 or 74 when the results could not be written.\n";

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

const option* long_option_for(int value) {
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (entry->val == value) return entry;
  }
  return nullptr;
}

// How the option getopt_long stopped at was written: "--jobs" or "-j".
std::string option_name(int value) {
  const option* entry = long_option_for(value);
  if (entry != nullptr) return std::string("--") + entry->name;
  return std::string("-") + static_cast<char>(value);
}

// The long option as typed, without "=ARGUMENT".
std::string typed_long_option(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  return equals != nullptr ? std::string(argument, equals) : std::string(argument);
}

// The long options a prefix could stand for, when more than one.
std::string ambiguity(const std::string& typed) {
  if (typed.size() < 2 || typed.compare(0, 2, "--") != 0) return "";
  const std::string prefix = typed.substr(2);
  std::string candidates;
  int count = 0;
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (std::strncmp(entry->name, prefix.c_str(), prefix.size()) == 0) {
      candidates += std::string(count == 0 ? "" : ", ") + "--" + entry->name;
      ++count;
    }
  }
  return count > 1 ? candidates : "";
}

// A whole number from min to max written in decimal digits only (no sign, no
// blanks); false for anything else.
bool parse_int64(const char* text, int64_t min, int64_t max, int64_t& value) {
  if (*text == '\0') return false;
  int64_t number = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    const int next = *digit - '0';
    if (number > (max - next) / 10) return false;
    number = number * 10 + next;
  }
  if (number < min) return false;
  value = number;
  return true;
}

// The same for an int.
bool parse_count(const char* text, int min, int max, int& value) {
  int64_t number = 0;
  if (!parse_int64(text, min, max, number)) return false;
  value = static_cast<int>(number);
  return true;
}

bool parse_format(const char* text, OutputFormat& format) {
  struct Name {
    const char* name;
    OutputFormat format;
  };
  static constexpr Name kNames[] = {{"lines", OutputFormat::kLines},
                                    {"tsv", OutputFormat::kTsv},
                                    {"csv", OutputFormat::kCsv},
                                    {"jsonl", OutputFormat::kJsonl}};
  for (const Name& entry : kNames) {
    if (std::strcmp(text, entry.name) == 0) {
      format = entry.format;
      return true;
    }
  }
  return false;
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
  options.follow_channel = follow - 1;
  options.lead_channel = lead - 1;
  return true;
}

const char* format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::kLines:
      return "lines";
    case OutputFormat::kTsv:
      return "tsv";
    case OutputFormat::kCsv:
      return "csv";
    case OutputFormat::kJsonl:
      return "jsonl";
  }
  return "lines";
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
      if (!parse_format(argument, command.format)) {
        return invalid("lines, tsv, csv or jsonl expected");
      }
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
      command.measure.input = stereo_ratio::InputKind::kRaw;
      break;
    case kOptionSwap:
      command.measure.swap_channels = true;
      break;
    case kOptionConvert:
      command.measure.convert_to_16_bit = true;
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
    case kOptionHeaderBytes:
      if (!parse_int64(argument, 0, INT64_MAX, command.measure.raw_header_bytes)) {
        return invalid("a whole number of bytes expected (0: no header)");
      }
      command.header_bytes_given = true;
      break;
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
      command.measure.timeline = true;
      break;
    case kOptionSegment: {
      int frames = 0;
      if (!parse_count(argument, 0, INT32_MAX, frames)) {
        return invalid("a whole number of frames expected (0: one second)");
      }
      command.measure.segment_frames = frames;
      command.measure.timeline = true;
      break;
    }
    case kOptionExplain:
      command.measure.explain = true;
      break;
    case kOptionSampleRate: {
      int rate = 0;
      if (!parse_count(argument, 1, INT32_MAX, rate)) {
        return invalid("a sample rate in Hz expected, 1 or more");
      }
      command.measure.default_sample_rate = rate;
      break;
    }
    case kOptionSkip:
    case kOptionUntil: {
      stereo_ratio::Place& place =
          value == kOptionSkip ? command.measure.skip : command.measure.until;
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
  const int value = optopt;
  if (result == ':') return option_problem("option '" + option_name(value) + "' needs an argument");
  if (value == 0) {
    // An unknown or ambiguous long option; getopt_long has stepped past it.
    const std::string typed = typed_long_option(argv[optind - 1]);
    const std::string candidates = ambiguity(typed);
    if (!candidates.empty()) {
      return option_problem("option '" + typed + "' is ambiguous: " + candidates);
    }
    return option_problem("unknown option '" + typed + "'");
  }
  if (value >= kOptionHelp) {
    return option_problem("option '" + option_name(value) + "' takes no argument");
  }
  return option_problem("unknown option '" + option_name(value) + "'");
}

}  // namespace

std::string program_name(const char* argv0) {
  const std::string invoked = argv0 != nullptr ? argv0 : "";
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
  } else if (command.analyze && command.format != OutputFormat::kLines) {
    parsed.problem = option_problem(std::string("--analyze prints JSON documents; it cannot be "
                                                "combined with --format ") +
                                    format_name(command.format));
  } else if (until_not_after_skip(command.measure.skip, command.measure.until)) {
    // Worded for what was given: without --skip the excerpt begins at the start, without
    // --until it ends at the end.
    const char* why = !command.skip_given    ? "--until's place is the recording's start"
                      : !command.until_given ? "--skip's place is the recording's end"
                                             : "--until's place is not after --skip's";
    parsed.problem = option_problem(std::string(why) + ": the excerpt would hold no frame");
  }
  return parsed;
}

std::string usage_line(const std::string& program) {
  return "usage: " + program + " [OPTION]... FILE...\n";
}

const char* help_text() { return kHelpText; }

}  // namespace app
