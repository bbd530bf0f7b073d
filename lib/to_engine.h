// to_engine.h - the public API's records in the engine's own terms, and back: the options the
// input room reads by, samples in memory, places, what the input is, and the codes of problems.
//
// The engine below the API never sees the public header; each record here is handed over field
// by field, and each enum by a switch that names every value of the side it reads, so that a
// value added there and not handed over is a warning (-Wswitch), which stops a -Werror build.
#pragma once

#include <cstdint>
#include <string>

#include "lib/common/failure.h"
#include "lib/input/in_memory.h"
#include "lib/input/input_options.h"
#include "lib/input/recording.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio::detail {

input::InputOptions input_options(const Options& options);
input::SampleView engine_samples(const SampleView& samples);
input::Place engine_place(const Place& place);
Place public_place(const input::Place& place);

// What the input was, named as the caller named it.
//   IN  frames  the frames the input holds (before any excerpt)
InputInfo public_input_info(const input::InputInfo& info, const std::string& name, int32_t frames);

ErrorCode public_code(common::ErrorCode code);
Remedy public_remedy(common::Remedy remedy);

}  // namespace stereo_ratio::detail
