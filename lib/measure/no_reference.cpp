// no_reference.cpp - a build without the reference coders (SR_REFERENCE_CODER off): every coder
// refused.
#include "lib/common/check.h"
#include "lib/measure/reference.h"

namespace measure {

bool reference_available() { return false; }

struct ReferenceRun::State {};

ReferenceRun::ReferenceRun() : state_(std::make_unique<State>()) {}
ReferenceRun::~ReferenceRun() = default;

Failure ReferenceRun::start(const input::Recording& /*recording*/,
                            const ReferenceRequest& /*request*/, int32_t /*segment_frames*/) {
  return common::invalid_argument(
      "this build has no reference coders (it was built without libFLAC and libwavpack: "
      "SR_REFERENCE_CODER=OFF)");
}

double ReferenceRun::done() const { return 0.0; }

Failure ReferenceRun::finish(ReferenceFigures& /*figures*/, uint64_t& /*fingerprint*/,
                             const std::function<void()>& /*waiting*/) {
  common::check(false);  // start never succeeds
  return {};
}

}  // namespace measure
