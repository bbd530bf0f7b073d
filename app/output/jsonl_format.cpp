// jsonl_format.cpp - the JSON Lines table: one object a row, its numbers exact, empty cells null.
#include <nlohmann/json.hpp>

#include "app/output/table_format.h"

namespace app::output {
namespace {

using Json = nlohmann::ordered_json;

Json json_value(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kInteger:
      return cell.integer;
    case Cell::Kind::kNumber:
      return cell.number;
    case Cell::Kind::kText:
      return cell.text;
    case Cell::Kind::kFlag:
      return cell.flag;
    case Cell::Kind::kEmpty:
      break;
  }
  return nullptr;
}

Json json_object(const std::vector<std::string>& names, const std::vector<Cell>& cells) {
  Json row = Json::object();
  for (std::size_t index = 0; index < cells.size(); ++index) {
    row[names[index]] = json_value(cells[index]);
  }
  return row;
}

class JsonlFormat : public TableFormat {
 public:
  std::string header(const std::vector<std::string>& /*names*/) const override { return ""; }

  std::string row(const std::vector<std::string>& names,
                  const std::vector<Cell>& cells) const override {
    // A file name is bytes, not necessarily UTF-8: replace what is not, never throw.
    return json_object(names, cells).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }
};

}  // namespace

const TableFormat& jsonl_format() {
  static const JsonlFormat format;
  return format;
}

Json json_row(const std::string& file, const stereo_ratio::Measurement& measurement, bool explain,
              bool reference) {
  return json_object(table_columns(explain, reference),
                     table_cells(file, measurement, explain, reference));
}

}  // namespace app::output
