// Speed of the processor core on each benchmark workload (typical code, a port
// poll, multiply/divide and shifts), in emulated instructions per second of
// the host thread's processor time. Each runs five times and the fastest run
// is reported, since the host may be shared with other jobs.
//
//   cpu_bench [percent]        the figures; percent scales the outer loop counts
//   cpu_bench --tsv [percent]  the same as "name<TAB>MIPS" lines, for a comparison
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/benchmark_workload.h"

int main(int argc, char** argv) {
  long percent = 100;
  int arg = 1;
  const bool tsv = argc > 1 && std::strcmp(argv[1], "--tsv") == 0;
  if (tsv) ++arg;
  if (argc > arg + 1) {
    std::fprintf(stderr, "usage: cpu_bench [--tsv] [percent of the default length]\n");
    return 2;
  }
  if (argc == arg + 1) {
    char* end = nullptr;
    percent = std::strtol(argv[arg], &end, 10);
    if (*argv[arg] == '\0' || *end != '\0' || percent < 1 || percent > 100) {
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
    if (tsv) {
      std::printf("%s\t%.1f\n", w.name, mips);
      continue;
    }
    // The workloads are clocked as an 8 MHz 80186: virtual seconds per host second.
    const double real_time = static_cast<double>(best.clocks) / 8e6 / best.seconds;
    std::printf(
        "%-30s %7.1f MIPS  real-time factor %6.1f virtual s per host s  (%llu instructions, %.3f s "
        "CPU)\n",
        w.name, mips, real_time, static_cast<unsigned long long>(best.instructions), best.seconds);
  }
  return 0;
}
