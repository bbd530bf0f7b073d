// mpeg_look.h - what a file's beginning is as MPEG audio, found without libsndfile's MPEG decoder,
// which writes to stderr about whatever it cannot decode.
#pragma once

#include <cstdint>

#include "lib/input/audio_layout.h"

namespace input {

// What a file's beginning is as MPEG audio. libsndfile hands a file that
// begins (after any ID3v2 tags) with what could be an MPEG audio frame's
// header to its MPEG decoder, which writes its complaints about what follows
// to stderr: only a stream whose frames really follow one another is handed
// to nobody and refused as MPEG audio; other content is kept from it.
struct MpegLook {
  bool frame_header = false;  // it begins with what libsndfile takes for a frame header
  bool stream = false;        // and the frames that follow are an MPEG audio stream's
  int layer = 0;              // 1, 2 or 3, when frame_header
};
MpegLook look_for_mpeg(const ReadAt& read_at, int64_t file_size);

}  // namespace input
