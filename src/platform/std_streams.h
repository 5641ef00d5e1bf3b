// Descriptors 0 to 2 of a host program.
#pragma once

namespace vant::platform {

// Reserves each of descriptors 0, 1 and 2 that is closed, with /dev/null
// opened read-only: a program started with a standard stream closed would
// otherwise hand that number to the next file or socket it opens, and its
// output would go there. A write to a reserved descriptor fails, so a closed
// standard output still fails the first write. Call first thing in main,
// before anything opens a descriptor. False when one could not be reserved.
bool reserve_standard_streams() noexcept;

}  // namespace vant::platform
