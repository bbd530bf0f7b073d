// resume.cpp - a run whose rows go into a table rather than to standard output: --resume, which
// completes the table of an earlier run, and --summary, which prints the corpus summary of the
// rows in their place.
//
// How the table stays whole (the choice, and why): rows are appended to the table in place, each
// row by one write of its whole text, as each file's measurement is done in argument order; the
// data reaches the disk at least once a second and at the end (fdatasync). A run killed at any
// point so leaves the rows it finished and at most one row cut short at the end, which the next
// run drops (a row counts only once its newline is there); it never rewrites a row that is there,
// so an earlier table cannot be lost to a run that stops. Writing the whole table anew and linking
// it in place at the end would keep the table whole too, but a run stopped after 7,000 files of
// 10,000 would then have kept none of them. Only when the rows are not in the order one
// uninterrupted run gives (rows measured again, for a file that changed or failed, come after
// the others; a table resumed with other files) is the whole table written anew at the end,
// beside its name, and put in place in one step.
#include "app/resume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/exit_status.h"
#include "app/file_outputs.h"
#include "app/output/clashes.h"
#include "app/output/output_file.h"
#include "app/output/provenance.h"
#include "app/output/ratio_text.h"
#include "app/output/table_format.h"
#include "app/output/table_reader.h"
#include "app/progress.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {
namespace {

using output::Cell;
using output::OutputFormat;

void say(const std::string& line) { std::fprintf(stderr, "stereo-ratio: %s\n", line.c_str()); }

// A row of the finished table: one the table held (its index there) or one this run measured.
struct RowSource {
  bool measured = false;
  std::size_t index = 0;  // into the table's rows, or this run's new rows
  bool operator==(const RowSource& other) const {
    return measured == other.measured && index == other.index;
  }
};

// What becomes of an argument's file.
struct Plan {
  enum class Step { kMeasure, kKeep, kCheck } step = Step::kMeasure;
  std::size_t row = 0;  // the table's row it keeps or checks
};

// The table a run appends to, open for appending; each row one write, the data synced to the
// disk at least once a second.
class Appender {
 public:
  ~Appender() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens path to append after its first `keep` bytes (a row cut short after them is cut off).
  std::string open(const std::string& path, int64_t keep) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return std::strerror(errno);
    // One run at a time completes a table: another would interleave its rows.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? "another run is completing this table (wait for it to end)"
                                  : std::strerror(errno);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::strerror(errno);
    if (info.st_size > keep && ::ftruncate(fd_, keep) != 0) return std::strerror(errno);
    if (::lseek(fd_, keep, SEEK_SET) < 0) return std::strerror(errno);
    last_sync_ = std::chrono::steady_clock::now();
    return "";
  }
  bool append(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        problem_ = std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ >= std::chrono::seconds(1)) {
      ::fdatasync(fd_);
      last_sync_ = now;
    }
    return true;
  }
  std::string close() {
    if (fd_ < 0) return problem_;
    if (problem_.empty() && ::fdatasync(fd_) != 0 && errno != EINVAL)
      problem_ = std::strerror(errno);
    if (::close(fd_) != 0 && problem_.empty()) problem_ = std::strerror(errno);
    fd_ = -1;
    return problem_;
  }
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
  std::chrono::steady_clock::time_point last_sync_;
};

// The whole of a regular file; false with errno when it cannot be read. A missing file is empty.
bool read_whole(const std::string& path, std::string& bytes, bool& exists) {
  bytes.clear();
  exists = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  exists = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno != 0 && !S_ISREG(info.st_mode) ? EINVAL : errno;
    ::close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : error;
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// Cells as the table holds them: a text table's numbers as their text says (six decimals).
std::vector<Cell> as_written(OutputFormat format, std::vector<Cell> cells) {
  if (format == OutputFormat::kJsonl) return cells;
  for (Cell& cell : cells) {
    if (cell.kind != Cell::Kind::kEmpty) cell.kind = Cell::Kind::kText;
  }
  return cells;
}

int column_at(const std::vector<std::string>& columns, const char* name) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k] == name) return static_cast<int>(k);
  }
  return -1;
}

const std::string& text_at(const std::vector<Cell>& cells, int index) {
  static const std::string kNone;
  return index >= 0 && static_cast<std::size_t>(index) < cells.size()
             ? cells[static_cast<std::size_t>(index)].text
             : kNone;
}

// Whether the file at path is as a row says it was measured: the same size and mtime.
bool looks_unchanged(const std::string& path, const std::vector<Cell>& cells,
                     const std::vector<std::string>& columns) {
  if (path == "-") return false;  // standard input cannot be known to be the same
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int64_t mtime =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return text_at(cells, column_at(columns, "file_size")) ==
             std::to_string(static_cast<int64_t>(info.st_size)) &&
         text_at(cells, column_at(columns, "file_mtime")) == output::mtime_text(mtime);
}

// The summary table in format: its provenance line and header (unless --no-header), its rows.
std::string summary_text(const CommandLine& command, OutputFormat format,
                         const std::vector<std::string>& columns,
                         const std::vector<std::vector<Cell>>& rows) {
  const output::SummaryTable summary = output::summarize_rows(columns, rows, command.group_by);
  const output::TableFormat& printer = output::table_format(format);
  std::string text;
  if (command.header) {
    text += output::provenance_line(format, output::provenance_of(command.measure)) +
            printer.header(summary.columns);
  }
  for (const std::vector<Cell>& row : summary.rows) text += printer.row(summary.columns, row);
  return text;
}

// Why the table cannot be completed by this run: an input, or where stdout or stderr go.
std::string table_clash(const std::string& table, const std::vector<std::string>& files) {
  const output::FilePlace place = output::place_of(table);
  for (const std::string& file : files) {
    if (output::same_place(place, output::place_of(file))) {
      return table + ": the --resume table is also an input; give another file";
    }
  }
  if (output::same_place(place, output::place_of_descriptor(STDOUT_FILENO))) {
    return table +
           ": the --resume table is also standard output (the rows go into the table; "
           "do not redirect standard output to it)";
  }
  if (output::same_place(place, output::place_of_descriptor(STDERR_FILENO))) {
    return table + ": the --resume table is also standard error, where the messages go";
  }
  return "";
}

// What a provenance line says, for a message: the comment without "# ", or the record as it is.
std::string said(const std::string& line) {
  std::string text = line.compare(0, 2, "# ") == 0 ? line.substr(2) : line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

int measure_into_table(const CommandLine& command) {
  const OutputFormat format =
      command.format == OutputFormat::kLines ? OutputFormat::kTsv : command.format;
  const bool explain = command.measure.explain();
  const bool reference = command.measure.reference() != stereo_ratio::ReferenceCoder::kNone;
  const std::vector<std::string>& columns = output::table_columns(explain, reference);
  const std::string provenance =
      output::provenance_line(format, output::provenance_of(command.measure));
  const std::string header = output::table_header(format, explain, reference);
  const bool resuming = !command.resume.empty();
  const std::string& path = command.resume;

  // The earlier table, when there is one to complete.
  output::TableContents table;
  table.empty = true;
  if (resuming) {
    const std::string clash = table_clash(path, command.files);
    if (!clash.empty()) {
      say(clash);
      return kExitUsage;
    }
    std::string bytes;
    bool exists = false;
    if (!read_whole(path, bytes, exists)) {
      say(path + ": cannot read the --resume table: " + std::strerror(errno));
      return kExitCannotRead;
    }
    table = output::read_table(bytes, format, columns);
    if (!table.empty && !table.problem.empty()) {
      say(path + ": the --resume table " + table.problem + ": not resumed");
      return kExitBadInput;
    }
    if (!table.empty && (table.provenance != provenance || table.header != header)) {
      const std::string why =
          table.provenance != provenance
              ? "was made by " + said(table.provenance) + ", but this run is " + said(provenance)
              : "has other columns than this version's (" + said(table.header) + ")";
      if (!command.resume_restart) {
        say(path + ": the --resume table " + why +
            ": its rows are not taken as done (give the same options, measure into another "
            "table, or --resume-mismatch=restart to measure every file again, keeping this "
            "table as " +
            path + "~)");
        return kExitUsage;
      }
      const std::string kept = path + "~";
      if (::rename(path.c_str(), kept.c_str()) != 0) {
        say(path + ": cannot keep the earlier table as " + kept + ": " + std::strerror(errno));
        return kExitCannotCreate;
      }
      say(path + ": note: the table " + why + ": kept as " + kept + ", every file measured anew");
      table = output::TableContents{};
      table.empty = true;
    }
  }

  // Which rows are done. Rows of one file count from the table's end: a row measured again
  // comes after the one it replaces. The i-th time a file is named takes the i-th of its rows.
  const int file_at = column_at(columns, "file");
  const int status_at = column_at(columns, "status");
  std::map<std::string, std::vector<std::size_t>> rows_of;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    rows_of[text_at(table.rows[r].cells, file_at)].push_back(r);
  }
  std::map<std::string, std::size_t> named;
  for (const std::string& file : command.files) ++named[output::file_cell_text(format, file)];
  std::vector<bool> taken(table.rows.size(), false);     // matched to an argument
  std::vector<bool> replaced(table.rows.size(), false);  // superseded by a later row of its file
  std::map<std::string, std::size_t> next_of;
  for (auto& [key, rows] : rows_of) {
    const auto found = named.find(key);
    const std::size_t wanted = found == named.end() ? 0 : found->second;
    if (wanted == 0) continue;
    const std::size_t skip = rows.size() > wanted ? rows.size() - wanted : 0;
    for (std::size_t k = 0; k < skip; ++k) replaced[rows[k]] = true;
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
  }
  std::vector<Plan> plans(command.files.size());
  for (std::size_t i = 0; i < command.files.size(); ++i) {
    const std::string key = output::file_cell_text(format, command.files[i]);
    std::vector<std::size_t>& rows = rows_of[key];
    std::size_t& next = next_of[key];
    if (next >= rows.size()) continue;  // not in the table: measured
    const std::size_t row = rows[next++];
    taken[row] = true;
    const std::vector<Cell>& cells = table.rows[row].cells;
    // A file that failed is tried again: what failed may have been mended.
    if (text_at(cells, status_at) == "error" ||
        !looks_unchanged(command.files[i], cells, columns)) {
      replaced[row] = true;
      continue;
    }
    plans[i] = Plan{command.resume_check ? Plan::Step::kCheck : Plan::Step::kKeep, row};
  }

  // The table's rows as they stand, then the appended ones.
  std::vector<RowSource> written;
  for (std::size_t r = 0; r < table.rows.size(); ++r) written.push_back({false, r});
  std::vector<output::TableRecord> fresh_rows;  // this run's, in the order measured
  std::vector<std::size_t> fresh_of(command.files.size(), SIZE_MAX);

  const int jobs = command.jobs > 0 ? command.jobs : stereo_ratio::available_cpus();
  stereo_ratio::Options options = command.measure;
  options.set_threads(command.threads >= 0 ? command.threads : 0);

  // --resume-check: the rows that look done are done when the file's audio is still theirs.
  if (command.resume_check) {
    std::vector<std::string> files;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (plans[i].step == Plan::Step::kCheck) {
        files.push_back(command.files[i]);
        at.push_back(i);
      }
    }
    std::vector<int64_t> expected;
    for (const std::string& file : files) {
      expected.push_back(expected_frames_of(file, command.measure.raw_header_bytes()));
    }
    Progress progress(false, std::move(expected));
    stereo_ratio::Options digest = options;
    digest.set_digest_only(true);
    digest.set_explain(false);
    digest.set_timeline(false);
    // No coder, and so no setting of one either, which a measurement would refuse.
    digest.set_reference(stereo_ratio::ReferenceCoder::kNone).set_reference_setting("");
    const int md5_at = column_at(columns, "audio_md5");
    measure_in_order(files, digest, std::max(1, std::min(jobs, static_cast<int>(files.size()))),
                     progress, [&](std::size_t k, stereo_ratio::Measurement& measurement) {
                       Plan& plan = plans[at[k]];
                       const bool same =
                           measurement.ok() && measurement.result().audio_md5() ==
                                                   text_at(table.rows[plan.row].cells, md5_at);
                       if (same) {
                         plan.step = Plan::Step::kKeep;
                       } else {
                         plan.step = Plan::Step::kMeasure;
                         replaced[plan.row] = true;
                       }
                       return true;
                     });
  }

  // Opened before anything is measured: a table that cannot be written costs no measuring.
  Appender appender;
  if (resuming) {
    int64_t keep = table.complete_bytes;
    if (table.empty) {
      // A new table appears whole with its first lines, never as a file cut short before them.
      output::OutputFile created;
      std::string problem = created.open(path, output::Replaceable::kAnyFile);
      if (problem.empty() && !created.write(provenance + header)) problem = created.problem();
      if (problem.empty()) problem = created.finish();
      if (!problem.empty()) {
        say(path + ": cannot create the --resume table: " + problem);
        return kExitCannotCreate;
      }
      keep = static_cast<int64_t>(provenance.size() + header.size());
    }
    const std::string problem = appender.open(path, keep);
    if (!problem.empty()) {
      say(path + ": cannot write the --resume table: " + problem);
      return kExitCannotCreate;
    }
  }

  // The files to measure, in argument order; their rows appended as they come.
  std::vector<std::string> files;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].step == Plan::Step::kMeasure) {
      files.push_back(command.files[i]);
      at.push_back(i);
    }
  }
  std::vector<int64_t> expected;
  for (const std::string& file : files) {
    expected.push_back(expected_frames_of(file, command.measure.raw_header_bytes()));
  }
  const bool show_progress = command.progress == ProgressMode::kAlways ||
                             (command.progress == ProgressMode::kAuto &&
                              isatty(STDERR_FILENO) == 1 && long_work(expected));
  Progress progress(show_progress, std::move(expected));
  std::size_t measuring = 0;  // the index in files of the row being printed
  FileOutputs outputs(command, progress, nullptr, nullptr, &files, [&](const std::string& text) {
    output::TableRecord record;
    record.text = text;
    fresh_of[at[measuring]] = fresh_rows.size();
    fresh_rows.push_back(std::move(record));
    return !resuming || appender.append(text);
  });
  const int workers = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(files.size(), static_cast<std::size_t>(jobs))));
  bool all_files = true;
  if (!files.empty()) {
    all_files = measure_in_order(
        files, options, workers, progress,
        [&](std::size_t k, stereo_ratio::Measurement& measurement) {
          measuring = k;
          const std::size_t before = fresh_rows.size();
          const bool printed = outputs.print(k, measurement);
          if (fresh_rows.size() > before) {
            fresh_rows.back().cells =
                as_written(format, output::table_cells(files[k], measurement, explain, reference));
            written.push_back({true, fresh_rows.size() - 1});
          }
          return printed;
        });
  }
  progress.clear();
  if (resuming) {
    const std::string problem = appender.close();
    if (!problem.empty() || !all_files || outputs.stopped()) {
      if (!problem.empty()) say(path + ": cannot write the --resume table: " + problem);
      return outputs.status() != 0 ? std::max(outputs.status(), 1) : kExitWriteFailed;
    }
  } else if (!all_files || outputs.stopped()) {
    return outputs.status();
  }

  // The finished table: rows of files this run did not name, as they stood, then a row for each
  // argument in order.
  std::vector<RowSource> finished;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (!taken[r] && !replaced[r]) finished.push_back({false, r});
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].step == Plan::Step::kKeep) {
      finished.push_back({false, plans[i].row});
    } else if (fresh_of[i] != SIZE_MAX) {
      finished.push_back({true, fresh_of[i]});
    }
  }
  const auto record_of = [&](const RowSource& source) -> const output::TableRecord& {
    return source.measured ? fresh_rows[source.index] : table.rows[source.index];
  };
  if (resuming && finished != written) {
    output::OutputFile whole;
    std::string problem = whole.open(path, output::Replaceable::kAnyFile);
    std::string text = provenance + header;
    for (const RowSource& source : finished) text += record_of(source).text;
    if (problem.empty() && !whole.write(text)) problem = whole.problem();
    if (problem.empty()) problem = whole.finish();
    if (!problem.empty()) {
      say(path + ": cannot write the --resume table in argument order: " + problem +
          " (its rows are all there, those measured again after the others)");
      return kExitWriteFailed;
    }
  }

  int status = 0;
  std::vector<std::vector<Cell>> rows;
  for (const RowSource& source : finished) {
    const output::TableRecord& record = record_of(source);
    if (text_at(record.cells, status_at) != "ok") status = 1;
    rows.push_back(record.cells);
  }
  status = std::max(status, outputs.status());
  if (command.summary) {
    const std::string text = summary_text(command, format, columns, rows);
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
      if (errno != EPIPE) say(std::string("cannot write the summary: ") + std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  return status;
}

}  // namespace app
