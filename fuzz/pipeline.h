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

}  // namespace fuzz
