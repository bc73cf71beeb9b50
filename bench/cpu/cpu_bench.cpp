// Speed of the processor core on each benchmark workload (typical code, a port
// poll, multiply/divide and shifts), in emulated instructions per second of
// the host thread's processor time. Each runs five times and the fastest run
// is reported, since the host may be shared with other jobs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cpu/benchmark_workload.h"

// Optional argument: a scale for the outer loop counts in percent (default 100).
int main(int argc, char** argv) {
  long percent = 100;
  if (argc > 2) {
    std::fprintf(stderr, "usage: cpu_bench [percent of the default length]\n");
    return 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    percent = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || percent < 1 || percent > 100) {
      std::fprintf(stderr, "cpu_bench: the length must be a percentage from 1 to 100\n");
      return 2;
    }
  }
  for (const rv785::WorkloadInfo& w : rv785::benchmark_workloads()) {
    const auto outer = static_cast<uint16_t>(std::max<long>(1, w.default_outer * percent / 100));
    rv785::run_benchmark_workload(w.workload, 200);  // warm-up
    rv785::WorkloadResult best;
    for (int i = 0; i < 5; ++i) {
      rv785::WorkloadResult r = rv785::run_benchmark_workload(w.workload, outer);
      if (i == 0 || r.seconds < best.seconds) best = r;
    }
    const double mips = static_cast<double>(best.instructions) / best.seconds / 1e6;
    // The workloads are clocked as an 8 MHz 80186: virtual seconds per host second.
    const double real_time = static_cast<double>(best.clocks) / 8e6 / best.seconds;
    std::printf(
        "%-30s %7.1f MIPS  real-time factor %6.1f virtual s per host s  (%llu instructions, %.3f s "
        "CPU)\n",
        w.name, mips, real_time, static_cast<unsigned long long>(best.instructions), best.seconds);
  }
  return 0;
}
