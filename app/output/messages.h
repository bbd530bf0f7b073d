// messages.h - the tool's words for what went wrong in a file and for what its figures stand
// for: the problems in a table's error column and on stderr, and the notes beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/entry/stereo_ratio_tool.h"  // error_text
#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// How the tool names the options the library's messages suggest: --convert,
// --raw, --channels, and channels counted from 1. Made at the first call, never while the
// program starts (before the tool's out-of-memory handlers are in place).
const stereo_ratio::Terms& command_line_terms();

// The error message without the leading "FILE: " the library puts in front.
std::string message_without_name(const std::string& file, const std::string& message);

// The problems found in a measured file's channels, one line each without the
// file's name or a newline; empty when both channels verified.
std::vector<std::string> channel_problems(const stereo_ratio::Result& result);
// The same for one channel, named "lead" or "follow".
std::vector<std::string> channel_problems(const char* name,
                                          const stereo_ratio::ChannelResult& channel);

// Notes on what a measured file's figures stand for, one line each without the
// file's name or a newline, each beginning "note: ".
//   input_notes: the audio was converted to 16 bits (only with
//     conversion_note: an analysis document says so in its input section);
//     the header understated the length (the whole audio was measured)
//   predictor_note: the channel's least-squares system left coefficients
//     unsolved, so the channel is coded as its raw samples ("" when solved)
//   headerless_pcm_note: a file whose name says headerless PCM (sox's and
//     ffmpeg's raw names: .pcm, .s16, .s16le, .sw) was read in the raw layout
//     with a header of header_bytes > 0, which cut its first frames ("" for
//     another name)
std::vector<std::string> input_notes(const stereo_ratio::Result& result, bool conversion_note);
std::string predictor_note(const char* name, const stereo_ratio::ChannelResult& channel,
                           int32_t frames);
std::string headerless_pcm_note(const std::string& file, int64_t header_bytes);

// Why a rung of the ladder has no figures, one note a rung, without the file's
// name or a newline, each beginning "note: ": which channel's value does not
// fit the model, and, when the other channel's do, that the rung has none in
// that channel either (their one model is counted over both channels' values).
std::vector<std::string> ladder_notes(const stereo_ratio::Result& result);

}  // namespace app::output
