// How many cores this process may run on, for the budgets that size thread pools and ffmpeg's
// threads from them.
#pragma once

namespace kestrova::media {

// The cores in the calling thread's affinity mask (taskset, a container's cpuset), which is what a
// child started from it inherits; the machine's processor count only when the mask cannot be read.
// At least 1.
unsigned usable_cores();

}  // namespace kestrova::media
