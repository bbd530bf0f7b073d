// help_text.cpp - what --help prints: the usage line, then the options, input, output, tables
// and exit statuses.
#include "app/help_text.h"

#include "app/entry/stereo_ratio_tool.h"

namespace app {
namespace {

// Builds the usage line and the long text that --help prints. The prose is two fixed strings,
// split where the table's column names belong, and help_text joins them around a list that
// column_list wraps from output::table_columns, so the names shown are the ones that function
// returns. Everything else here is literal text: an option, default or exit status that changes
// elsewhere has to be changed in these strings by hand. Adjacent literals are joined by the
// compiler with nothing between them, so each line carries its own \n, and the last one lets the
// column list start on a fresh line.
constexpr const char* kBeforeColumns =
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
    "      --threads=N      threads for each measurement (default, or 0: automatic,\n"
    "                       the CPUs shared out between the files side by side)\n"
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
    "                       per segment with its coefficients (R4) and an\n"
    "                       adaptive model (R5); R3 as coded and its entropy;\n"
    "                       both channels' figures and the steps between. After\n"
    "                       the two lines, in the tables, the timeline and\n"
    "                       --analyze (see Why the bits go in the README)\n"
    "      --resume=TABLE   complete TABLE, a table of an earlier run (TSV, CSV or\n"
    "                       JSON Lines, by --format or the name's ending): only the\n"
    "                       files it lacks, or that changed or failed since, are\n"
    "                       measured, their rows appended whole as they come; the\n"
    "                       table ends as one uninterrupted run writes it, in the\n"
    "                       order of the arguments. A table made with other figure\n"
    "                       options or another version is refused (status 64)\n"
    "      --resume-check   ... and take a row as done only when the file's\n"
    "                       audio_md5 is still the row's (the file is read again)\n"
    "      --resume-mismatch=stop|restart\n"
    "                       a table made otherwise: refuse it (stop, the default),\n"
    "                       or keep it as TABLE~ and measure every file anew\n"
    "      --summary        print the corpus summary in place of the rows: files,\n"
    "                       statuses, frames, duration, coded bytes, the ratio by\n"
    "                       bytes and the mean bits per value of each channel and\n"
    "                       both (and of each rung with --explain), a table in\n"
    "                       the --format (TSV by default)\n"
    "      --group-by=folder|COLUMN\n"
    "                       the summary one row per folder, or per value of a\n"
    "                       column (container, sample_rate, status, ...)\n"
    "      --reference=CODER\n"
    "                       also code the same frames with a real coder, in the\n"
    "                       process beside the measurement, and show its bits per\n"
    "                       value and ratio over both channels: flac (flac:LEVEL,\n"
    "                       0 to 8, default 8) or wavpack (wavpack:MODE, f,\n"
    "                       normal, h or hh, default hh); a reference, whose\n"
    "                       figures depend on the coder library's version\n"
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
    "arguments, with the columns\n";

// Then the table's columns (without the --explain ones), then:
constexpr const char* kAfterColumns =
    "status is ok (measured, both channels verified), cut (a channel's coding\n"
    "ended early), mismatch (a decoded value differed) or error (not measured:\n"
    "the measured columns are empty, null in JSON). error says what went wrong.\n"
    "duration is in seconds; it and sample_rate are empty (null) for raw input.\n"
    "The levels are in dBFS (empty for silence), clipped counts samples at the\n"
    "16-bit limits; first_frame is where the measured frames begin among the\n"
    "input's input_frames (0 and frames unless --skip or --until cut an excerpt).\n"
    "lead_stream_bytes and follow_stream_bytes are the coded bytes, audio_md5 the\n"
    "MD5 of the frames measured as a FLAC file's signature takes them (a 16-bit\n"
    "stereo FLAC file measured whole gives its own), file_size and file_mtime the\n"
    "file as it was opened. Every table begins with a line saying what made it\n"
    "('# stereo-ratio VERSION, scheme NAME, measured with OPTIONS'; JSON Lines: a\n"
    "record {\"provenance\": ...}), then\n"
    "TSV and CSV with a header row; --no-header leaves out both. Their\n"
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

// The widest line of the list.
constexpr std::size_t kWidth = 77;

// The table's columns as a list, indented by two, filled up to the text's width.
std::string column_list() {
  // Passing false for explain, with reference left at its default of false, asks for the table
  // without the --explain and --reference columns. The function returns a const reference, so
  // binding it to one here copies no names.
  const std::vector<std::string>& names = output::table_columns(false);
  // Holds finished lines only, each already ended by its newline. The line still being filled is
  // kept apart, because whether it is complete is known only once the next name fails to fit.
  std::string list;
  // One space, not two: each name is appended with a space before it, so the first name on a line
  // lands after two spaces and later names are one space apart. A length of 1 therefore means that
  // the line holds no name yet.
  std::string line = " ";
  for (std::size_t index = 0; index < names.size(); ++index) {
    // The comma is made part of the item before the width is checked, so it is counted and can't
    // be pushed past the edge or onto the next line. The last name gets none. Comparing index + 1
    // with the size, rather than index with size - 1, avoids an unsigned subtraction that would
    // wrap at zero.
    const std::string item = names[index] + (index + 1 < names.size() ? "," : "");
    // The 1 is the space that goes before the item; the newline isn't counted, and a line of
    // exactly kWidth characters is kept. With names that start file, frames, lead_ratio,
    // follow_ratio, lead_verified, follow_verified, status, the line has grown to 73 characters
    // after "follow_verified,"; "status," would make it 73 + 1 + 7 = 81, over 77, so it moves
    // down. The test for size() > 1 lets an item too wide for any line stand on a line of its own:
    // without it, a line holding just the indent would be written first.
    if (line.size() > 1 && line.size() + 1 + item.size() > kWidth) {
      // The line goes out without the item that did not fit; that item is still to be placed, and
      // the append after this block puts it on the new line.
      list += line + "\n";
      // Back to the single space of the start, so that every wrapped line gets the same two-space
      // indent and the size() > 1 test again reads as "no name yet".
      line = " ";
    }
    // Reached for every item, whether or not a line was just ended, so no name is dropped at a
    // wrap. After the wrap in the example above, the new line becomes "  status,", 9 characters
    // long.
    line += " " + item;
  }
  // The loop writes a line out only when a further name overflows it, so the last one is always
  // still pending here and must be added, or the final columns would be missing from the help. Its
  // newline also makes the text that follows the list begin at the left margin.
  return list + line + "\n";
}

}  // namespace

// Kept apart from help_text because run() also needs it alone: on stderr, with status 64, when no
// file was given. For --help, run() prints it to stdout first, then an empty line, then the help
// text.
std::string usage_line(const std::string& program) {
  // The program name is inserted as received, so "python3 -m stereo_ratio" gives "usage: python3
  // -m stereo_ratio [OPTION]... FILE...". The newline is included; a caller that adds another gets
  // a blank line after it.
  return "usage: " + program + " [OPTION]... FILE...\n";
}

// The std::string in the middle is what makes the additions valid, since two plain character
// pointers can't be added. The order matters to the reader: the first string ends by announcing
// the columns, and the last goes on to explain them. The whole text is assembled anew at each
// call, and it does not include the usage line.
std::string help_text() { return kBeforeColumns + column_list() + kAfterColumns; }

}  // namespace app
