#include "media/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kestrova::media {

unsigned usable_cores() {
  // A mask for up to 1024 processors; with more, the kernel refuses it (EINVAL) and the processor
  // count stands in.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace kestrova::media
