// printer.cpp - which printer shows a format, and the lines on stderr every printer writes
// beside a measured file's results.
#include "app/output/printer.h"

#include "app/output/messages.h"

namespace app::output {

// Chooses the printer and supplies the stderr lines that printers share. The format is tested
// first, so analyze and single have no effect on a table. The say_ functions put the file's name
// before texts built elsewhere.
std::unique_ptr<Printer> make_printer(const PrinterChoice& choice) {
  if (choice.format != OutputFormat::kLines) {
    return make_table_printer(choice.format, choice.header, choice.explain, choice.reference,
                              choice.provenance);
  }
  if (choice.analyze) return make_analysis_printer(choice.single, choice.provenance);
  return make_lines_printer(choice.explain, choice.single);
}

void say_channel(Streams& streams, const std::string& file, const char* name,
                 const stereo_ratio::ChannelResult& channel, int32_t frames) {
  for (const std::string& line : channel_problems(name, channel)) streams.err(file + ": " + line);
  const std::string note = predictor_note(name, channel, frames);
  if (!note.empty()) streams.err(file + ": " + note);
}

// Writes nothing for a result without an explanation, since ladder_notes is then empty.
void say_ladder_notes(Streams& streams, const std::string& file,
                      const stereo_ratio::Result& result) {
  for (const std::string& note : ladder_notes(result)) streams.err(file + ": " + note);
}

// Keeps the lead, follow, ladder order. The lines printer calls the parts itself, to place each
// channel's problems right after its ratio.
void say_problems(Streams& streams, const std::string& file, const stereo_ratio::Result& result) {
  say_channel(streams, file, "lead", result.lead(), result.frames());
  say_channel(streams, file, "follow", result.follow(), result.frames());
  say_ladder_notes(streams, file, result);
}

}  // namespace app::output
