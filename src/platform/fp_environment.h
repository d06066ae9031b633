// The floating-point environment every computation of the run sees.
#pragma once

namespace pevora::platform {

// Round to nearest, double precision, every exception masked, subnormal
// numbers kept (no flush to zero, no denormals-are-zero).
void set_up_floating_point();

}  // namespace pevora::platform
