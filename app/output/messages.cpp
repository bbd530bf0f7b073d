// messages.cpp - the tool's words for what went wrong in a file and for what its figures stand
// for: the problems in a table's error column and on stderr, and the notes beside them.
#include "app/output/messages.h"

#include <cctype>

#include "app/output/figures.h"

namespace app::output {

// Turns the library's results and errors into finished sentences, which the functions return as
// strings and leave to their callers to print. Zero is the quiet value throughout: a cut, mismatch
// or out-of-range index of 0, or a defect of 0, adds no text, and an empty string or vector tells
// the caller there is nothing to say. Per-channel wording is built first and then joined for a
// whole result, lead before follow. The one shared object is the set of option names, built once
// on first use and read by error_text.
const stereo_ratio::Terms& command_line_terms() {
  static const stereo_ratio::Terms terms = stereo_ratio::Terms()
                                               .set_convert("--convert")
                                               .set_raw("--raw")
                                               .set_channels("--channels FOLLOW,LEAD")
                                               .set_first_channel(1);
  return terms;
}

// An error that carries no wording has its finished message returned unchanged. Otherwise the
// sentence is composed again from the error with this tool's option names in it.
std::string error_text(const stereo_ratio::Error& error) {
  if (error.wording().empty()) return error.message();
  return stereo_ratio::error_message(error, command_line_terms());
}

// Compares only the first prefix.size() characters, so a message shorter than the prefix simply
// fails to match and comes back whole. With file "a.wav", "a.wav: too short" becomes "too short";
// the prefix is removed once, even if the name occurs again.
std::string message_without_name(const std::string& file, const std::string& message) {
  const std::string prefix = file + ": ";
  if (message.compare(0, prefix.size(), prefix) == 0) return message.substr(prefix.size());
  return message;
}

// The two checks are independent, so one channel can yield both lines, the cut first.
std::vector<std::string> channel_problems(const char* name,
                                          const stereo_ratio::ChannelResult& channel) {
  std::vector<std::string> problems;
  if (channel.cut_index() != 0) {
    problems.push_back(std::string(name) + " channel could not be coded past index " +
                       std::to_string(channel.cut_index()) +
                       ": a bit symbol there met an empty interval (the value is far longer "
                       "than any code the model was counted on)");
  }
  if (channel.mismatch_index() != 0) {
    problems.push_back(std::string(name) + " channel failed verification at index " +
                       std::to_string(channel.mismatch_index()) +
                       ": the decoded value differs from the coded one");
  }
  return problems;
}

// Appends the follow channel's lines to the lead's, so the order of the result is fixed whichever
// channel failed.
std::vector<std::string> channel_problems(const stereo_ratio::Result& result) {
  std::vector<std::string> problems = channel_problems("lead", result.lead());
  for (std::string& problem : channel_problems("follow", result.follow())) {
    problems.push_back(std::move(problem));
  }
  return problems;
}

std::vector<std::string> input_notes(const stereo_ratio::Result& result, bool conversion_note) {
  std::vector<std::string> notes;
  const stereo_ratio::InputInfo& input = result.input();
  if (conversion_note && input.converted()) {
    notes.push_back("note: measured after converting " + input.encoding() +
                    " to 16 bits (rounded to the nearest value, no dither)");
  }
  // A negative header length is passed over, and so is one equal to or above the frames found.
  // With 1000 in the header and 1500 frames of audio the note appears; its ending depends on the
  // result: 1500 frames measured reads as all of it, 600 as an excerpt.
  if (input.header_frames() >= 0 && input.header_frames() < input.frames()) {
    notes.push_back("note: the header gives " + std::to_string(input.header_frames()) +
                    (input.header_frames() == 1 ? " frame" : " frames") +
                    ", but the audio goes on to " + std::to_string(input.frames()) +
                    (input.frames() == result.frames() ? ": all of it was measured"
                                                       : ": the excerpt was taken from all of it"));
  }
  return notes;
}

// The frame count serves only to choose the explanation: a defect in 31 frames is put down to
// having no rows, one in 32 or more to a singular system.
std::string predictor_note(const char* name, const stereo_ratio::ChannelResult& channel,
                           int32_t frames) {
  if (channel.defect() <= 0) return "";
  // With fewer than 32 frames there is no row to fit; otherwise the system
  // is singular, which identical channels and a silent one make it.
  const char* why = frames < 32 ? "a recording of fewer than 32 frames gives no rows to fit them"
                                : "its least-squares system is singular, as when the two "
                                  "channels are identical or one is silent";
  return std::string("note: ") + name + " channel: " + std::to_string(channel.defect()) +
         " of its " + std::to_string(channel.coefficients().size()) +
         " predictor coefficients are unsolved (" + why +
         "), so every prediction is 0 and the channel is coded as its raw samples";
}

std::string headerless_pcm_note(const std::string& file, int64_t header_bytes) {
  // Searching for either character at once tells an extension from a dot in a directory name: in
  // "takes.pcm/one" the last match is the slash, so the file counts as having no extension.
  const std::size_t dot = file.find_last_of("./");
  if (header_bytes <= 0 || dot == std::string::npos || file[dot] != '.') return "";
  std::string extension = file.substr(dot + 1);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "pcm" && extension != "s16" && extension != "s16le" && extension != "sw") {
    return "";
  }
  // A frame takes 4 bytes here, so a header of 44 bytes adds "(11 frames)", while 46 is no whole
  // number of frames and the count is left out.
  const std::string frames =
      header_bytes % 4 == 0 ? " (" + std::to_string(header_bytes / 4) + " frames)" : "";
  return "note: a file named so usually holds headerless PCM, but it was read in the raw "
         "layout, whose first " +
         std::to_string(header_bytes) + " bytes" + frames +
         " are skipped as a header: give --header-bytes 0 to measure every frame";
}

// Gives the coder and its setting as "coder -setting", except that wavpack at "normal" goes by its
// bare name. Without a coded reference the result is empty, so callers test coded() before
// printing it.
std::string reference_name(const stereo_ratio::ReferenceResult& reference) {
  if (!reference.coded()) return "";
  if (reference.coder() == "wavpack" && reference.setting() == "normal") return "wavpack";
  return reference.coder() + " -" + reference.setting();
}

std::vector<std::string> ladder_notes(const stereo_ratio::Result& result) {
  const stereo_ratio::Explanation& explanation = result.explanation();
  std::vector<std::string> notes;
  // Without an explanation there are no rungs to report on, so callers may ask for these notes
  // whether or not the ladder was computed.
  if (!explanation.explained()) return notes;
  for (int r = 0; r < kRungsShown; ++r) {
    const auto rung = static_cast<stereo_ratio::Rung>(r);
    const int32_t lead = explanation.lead().rung(rung).out_of_range_index();
    const int32_t follow = explanation.follow().rung(rung).out_of_range_index();
    // Index 0 in both channels means every value fitted this rung's model.
    if (lead == 0 && follow == 0) continue;
    const std::string name =
        std::string(stereo_ratio::rung_name(rung)) + " " + stereo_ratio::rung_title(rung);
    // The adaptive model is each channel's own: a value that does not fit
    // leaves only its own channel without figures.
    if (rung == stereo_ratio::Rung::kAdaptive && (lead == 0 || follow == 0)) {
      const bool lead_failed = lead != 0;
      notes.push_back(
          "note: " + name + " has no figures in the " + (lead_failed ? "lead" : "follow") +
          " channel: its value at index " + std::to_string(lead_failed ? lead : follow) +
          " is too large for the model's 24 positions; the " + (lead_failed ? "follow" : "lead") +
          " channel's figures stand, its adaptive model being its own");
      // Skips the wording below, which says that neither channel has figures and would be untrue
      // here.
      continue;
    }
    // From here the rung is without figures in both channels, either because both have a value
    // that is too large or because one spoils the model they share.
    std::string note = "note: " + name + " has no figures in either channel: ";
    if (lead != 0 && follow != 0) {
      note += "the lead channel's value at index " + std::to_string(lead) +
              " and the follow channel's at index " + std::to_string(follow) +
              " are too large for the model's 24 positions";
    } else {
      const bool lead_failed = lead != 0;
      note += std::string("the ") + (lead_failed ? "lead" : "follow") +
              " channel's value at index " + std::to_string(lead_failed ? lead : follow) +
              " is too large for the model's 24 positions; the " +
              (lead_failed ? "follow" : "lead") +
              " channel's values fit, but the model is counted over both channels' values";
    }
    // The adaptive rung gets this far only when both channels failed, each on its own account, so
    // the addition keeps the reader from blaming a shared model.
    if (rung == stereo_ratio::Rung::kAdaptive)
      note += " (each channel's adaptive model is its own)";
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace app::output
