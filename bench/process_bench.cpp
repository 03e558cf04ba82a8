// Speed of starting a child process: the time Child::spawn takes until the program has been
// executed (the child is waited for outside the timing), from a parent that holds no memory of its
// own and from one that holds 256 MiB it has written (a fork would copy its page tables), started
// from one thread and from four threads at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>

#include "media/process.hpp"

namespace {

using kestrova::media::Child;
using kestrova::media::Command;

void BM_StartChild(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::unique_ptr<char[]> held;
  if (bytes > 0) {
    held.reset(new char[bytes]);
    std::memset(held.get(), 1, bytes);
    benchmark::DoNotOptimize(held.get());
  }
  const Command command("/bin/true");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = Child::spawn(command);
    const auto end = std::chrono::steady_clock::now();
    if (!child) {
      state.SkipWithError("the child did not start");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    (void)child->wait();
  }
}
BENCHMARK(BM_StartChild)->Arg(0)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartChild)->Arg(0)->Threads(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
