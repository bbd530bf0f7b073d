// pipeline.h - the whole tool on bytes in memory, with the invariants every input must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// What the tool would do with a file holding these bytes.
struct PipelineRun {
  int status = 0;         // the exit status the tool would give
  std::string out;        // what it would print on stdout
  std::string violation;  // empty, or the first invariant the run broke
};

// Loads bytes as a whole recording file (header included), measures it and
// formats the result lines, then checks what must hold for any input: a
// rejected recording prints nothing; a value the coder cannot take really is
// out of range; every coded value decodes to itself; counts, stream sizes and
// lines keep their rules; a second run gives the same result.
PipelineRun run_pipeline(const uint8_t* bytes, std::size_t size);

// What the library did with a file's bytes in memory, read by content
// (InputKind::kAuto: an audio file is decoded, anything else read as raw).
struct AudioFileRun {
  bool measured = false;  // measured once 16-bit conversion was allowed
  std::string format;     // the container, when measured
  std::string violation;  // empty, or the first invariant the run broke
};

// Measures the bytes through the public API as they are, then with 16-bit
// conversion allowed, and checks what must hold for any input: an error has
// a known code and a one-line message naming the input; a measurement has at
// least 2 frames, counts and stream sizes within their rules and every coded
// value decoded to itself; allowing conversion changes nothing that needed
// none.
AudioFileRun run_audio_file(const uint8_t* bytes, std::size_t size);

// What the containers' own chunk walks found in a file's bytes, without
// decoding anything.
struct AudioLayoutRun {
  bool data_found = false;  // a data chunk whose length is given or left open
  bool damaged = false;     // the header cannot be right
  bool flac = false;        // a FLAC stream information block
  std::string violation;    // empty, or the first invariant the walks broke
};

// Walks the bytes as a WAV, RF64, W64, AIFF, CAF or AU file and reads them as
// a FLAC file's stream information, at several frame sizes, and checks what
// must hold for any input: every read asked for lies at an offset of 0 or
// more; a data chunk found lies within what any file can hold and a CAF size
// of open length within the file; damage is said in one short line and
// means no data was found, and does not depend on the frame size; a FLAC
// block lies within the bytes and its fields within their ranges.
AudioLayoutRun run_audio_layout(const uint8_t* bytes, std::size_t size);

}  // namespace fuzz
