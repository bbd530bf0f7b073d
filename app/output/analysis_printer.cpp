// analysis_printer.cpp - --analyze: each file's JSON document in place of the two lines, indented
// for a file alone, one line each for several.
#include "app/output/analysis.h"
#include "app/output/printer.h"

namespace app::output {
namespace {

class AnalysisPrinter : public Printer {
 public:
  AnalysisPrinter(bool single, const Provenance& provenance)
      : single_(single), provenance_(provenance_json(provenance)) {}

  bool begin(Streams& /*streams*/) override { return true; }

  bool measured(Streams& streams, const std::string& file,
                const stereo_ratio::Measurement& measurement) override {
    nlohmann::ordered_json document = analysis_document(measurement.result());
    document["provenance"] = provenance_;
    if (!streams.out(text(document) + "\n")) return false;
    say_problems(streams, file, measurement.result());
    return true;
  }

  // Among several documents, one with the error keeps the lines matched to
  // the inputs; a file alone has its problem on stderr only.
  bool failed(Streams& streams, const std::string& file,
              const stereo_ratio::Measurement& measurement) override {
    if (single_) return true;
    nlohmann::ordered_json document = error_document(file, measurement.error());
    document["provenance"] = provenance_;
    return streams.out(text(document) + "\n");
  }

 private:
  std::string text(const nlohmann::ordered_json& document) const {
    // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
    return document.dump(single_ ? 2 : -1, ' ', false,
                         nlohmann::ordered_json::error_handler_t::replace);
  }

  const bool single_;
  const nlohmann::ordered_json provenance_;  // each document's "provenance"
};

}  // namespace

std::unique_ptr<Printer> make_analysis_printer(bool single, const Provenance& provenance) {
  return std::make_unique<AnalysisPrinter>(single, provenance);
}

}  // namespace app::output
