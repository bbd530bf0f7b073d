// table_printer.cpp - --format tsv, csv or jsonl: a header row, then each file's row in the
// format's printer (table_format.h), its problems on stderr beside it.
#include "app/output/printer.h"
#include "app/output/table_format.h"

namespace app::output {
namespace {

class TablePrinter : public Printer {
 public:
  TablePrinter(OutputFormat format, bool header, bool explain, bool reference,
               const Provenance& provenance)
      : format_(format),
        header_(header),
        explain_(explain),
        reference_(reference),
        provenance_(provenance) {}

  // The provenance line and the header row; neither with --no-header, whose rows join another
  // call's table.
  bool begin(Streams& streams) override {
    return !header_ || streams.out(provenance_line(format_, provenance_) +
                                   table_header(format_, explain_, reference_));
  }

  bool measured(Streams& streams, const std::string& file,
                const stereo_ratio::Measurement& measurement) override {
    if (!streams.out(table_row(format_, file, measurement, explain_, reference_))) return false;
    say_problems(streams, file, measurement.result());
    return true;
  }

  bool failed(Streams& streams, const std::string& file,
              const stereo_ratio::Measurement& measurement) override {
    return streams.out(table_row(format_, file, measurement, explain_, reference_));
  }

 private:
  const OutputFormat format_;
  const bool header_;     // --no-header leaves it out
  const bool explain_;    // the --explain columns
  const bool reference_;  // the --reference columns
  const Provenance provenance_;
};

}  // namespace

std::unique_ptr<Printer> make_table_printer(OutputFormat format, bool header, bool explain,
                                            bool reference, const Provenance& provenance) {
  return std::make_unique<TablePrinter>(format, header, explain, reference, provenance);
}

}  // namespace app::output
