// The march of several decks side by side, one in each lane of the machine's
// vectors: each lane does the very operations the march of its deck alone
// does, on the same operands, so every step's profile, every time and every
// stop is that deck's to the last bit. A lane whose deck ends takes the next
// deck at once, whatever its node count, sources and stop rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"

namespace pevora::model {

// What a feed asks of a lane's next steps: the step it is handed next (the
// steps before it are only taken and counted), and whether a step whose u(1)
// is a NaN is handed to it besides.
struct NextHanded {
  std::int64_t step;
  bool nan;
};

// Where the lanes take their decks and hand their steps and each end.
class LaneFeed {
 public:
  // Sets up the next deck's model into `model`, for `lane`, and returns its
  // parameters (which stay valid until the lane's deck ends), or nullptr when
  // no deck is left. The deck's node count is 1 .. kMaxInterior.
  virtual const RunParameters* next(std::int32_t lane, ModelState& model) = 0;
  // The lane's step `step`: u(i) is u[i * stride], i = 0 .. node_count + 1,
  // valid only for the call. A deck's first step is handed, and after each
  // handed step the ones the call asks for.
  virtual NextHanded take_step(std::int32_t lane, std::int32_t step, double time, const double* u,
                               std::size_t stride, std::int32_t node_count) = 0;
  // The lane's deck has ended, its last step's time and profile as
  // take_step would have them (handed or not).
  virtual void ended(std::int32_t lane, MarchOutcome outcome, double time, const double* u,
                     std::size_t stride) = 0;

 protected:
  ~LaneFeed() = default;
};

// The widest lanes this machine's vectors take: 8 with AVX-512, 4 with AVX2,
// else 2.
std::int32_t widest_lanes();

// Whether this machine marches `lanes` lanes (2, 4 or 8, as widest_lanes
// allows).
bool lanes_available(std::int32_t lanes);

// Marches the feed's decks in `lanes` lanes (lanes_available) until the feed
// has none left and every lane's deck has ended. What the feed throws goes
// through.
void march_lanes(LaneFeed& feed, std::int32_t lanes);

}  // namespace pevora::model
