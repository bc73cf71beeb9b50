// rv785-cputest [--core fast|reference] DIR [DIR...]: runs captured
// single-instruction test vectors (gzip-compressed JSON, one file per opcode,
// a metadata.json beside them) on the processor core (the fast one unless
// told) and reports every case whose registers or memory differ.
#include <zlib.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "clidocs/command_docs.h"
#include "core/clock.h"
#include "core/host_file.h"
#include "cpu/cpu.h"

namespace fs = std::filesystem;
using nlohmann::json;
using rv785::Bus;
using rv785::Cpu;
using rv785::CpuRegisters;

namespace {

// Which processor a test folder was recorded on.
enum class Suite { k8086, k286 };

// What the exclusion rules look at in a case.
struct CaseFacts {
  Suite suite;
  const std::string& stem;  // file name without .json.gz: "D2.0", "6C"
  const CpuRegisters& start;
  const std::vector<uint8_t>& bytes;
  int exception;  // interrupt number recorded by the 286 set, or -1
};

bool is_one_of(const std::string& stem, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return stem == n; });
}

// The one table of cases where the recorded chip plainly behaves unlike an
// 80186. A rule either skips the case (`skip` says which) or narrows the
// comparison (the comparison code names it); the runner reports how many cases
// each rule touched.
enum Rule : unsigned {
  kRedefinedOpcode,
  kShiftCount32,
  kRepIdiv,
  kGeneralProtection,
  kFlagsHigh,
  kAbove1MB,
  kDivideErrorFlags,
  kRuleCount
};

struct RuleInfo {
  const char* name;
  const char* reason;
  bool (*skip)(const CaseFacts&);  // null for a narrowing rule
};

const std::array<RuleInfo, kRuleCount> kRules = {{
    {"redefined opcode (skipped)",
     "8086 files 60-6F, C0, C1, C8, C9 (aliases on the 8086; PUSHA..OUTS, shifts by imm, "
     "ENTER, LEAVE on the 80186) and D0-D3 reg 6 (8086 SETMO; a left shift on the 80186)",
     [](const CaseFacts& c) {
       return c.suite == Suite::k8086 &&
              is_one_of(c.stem, {"60", "61", "62", "63", "64",   "65",   "66",   "67",
                                 "68", "69", "6A", "6B", "6C",   "6D",   "6E",   "6F",
                                 "C0", "C1", "C8", "C9", "D0.6", "D1.6", "D2.6", "D3.6"});
     }},
    {"shift count >= 32 (skipped)", "the 80186 masks shift and rotate counts to 5 bits",
     [](const CaseFacts& c) {
       return c.suite == Suite::k8086 && (c.stem.starts_with("D2.") || c.stem.starts_with("D3.")) &&
              (c.start.cx & 0xFF) >= 32;
     }},
    {"IDIV with REP prefix (skipped)",
     "the 8086 negates the quotient behind REP, undocumented; REP is defined for string "
     "instructions only and IDIV stores the plain quotient",
     [](const CaseFacts& c) {
       if (c.suite != Suite::k8086 || !is_one_of(c.stem, {"F6.7", "F7.7"})) return false;
       // Only the prefixes count: an F2h or F3h byte may also be a displacement.
       for (uint8_t b : c.bytes) {
         if (b == 0xF2 || b == 0xF3) return true;
         if ((b & 0xE7) != 0x26 && b != 0xF0) return false;
       }
       return false;
     }},
    {"286 interrupt 13 (skipped)", "the 286 faults on a word at offset FFFFh; the 80186 wraps",
     [](const CaseFacts& c) { return c.suite == Suite::k286 && c.exception == 13; }},
    {"FLAGS bits 12-15 (not compared)", "a real-mode 286 keeps them clear; the 80186 reads 1",
     nullptr},
    {"address above 1 MB (wrapped)", "the 286 has 24 address lines; the 80186 wraps at 20 bits",
     nullptr},
    {"divide error arithmetic flags (not compared)",
     "DIV and IDIV leave them undefined, so is the copy the divide error pushes; AAM 0 is "
     "undocumented",
     nullptr},
}};

// A number of the test data that must fit T: a corrupt value is refused
// instead of being cut down to another one.
template <typename T>
T field(const json& v) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<T>::max()) {
    throw std::runtime_error("value out of range: " + v.dump());
  }
  return static_cast<T>(v.get<uint64_t>());
}

// The bounds of the test data: a metadata file, a compressed file of cases and
// its contents are each refused past these (the largest shipped are 46 KB,
// 225 KB and 2.2 MB).
constexpr uint64_t kLargestMetadata = 1u << 20;
constexpr uint64_t kLargestCaseFile = 16u << 20;
constexpr size_t kLargestCaseText = 256u << 20;

std::string read_gzip(const fs::path& path) {
  rv785::InputFile file(path,
                        rv785::InputLimits{.what = "test file", .max_bytes = kLargestCaseFile});
  gzFile f = gzdopen(file.fd(), "rb");
  if (!f) throw std::runtime_error("cannot open");
  file.release();  // gzclose closes it
  std::string out;
  std::array<char, 1 << 16> buf;
  for (;;) {
    int n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      gzclose(f);
      throw std::runtime_error("corrupt gzip data");
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    if (out.size() > kLargestCaseText) {
      gzclose(f);
      throw std::runtime_error("more than " + std::to_string(kLargestCaseText) +
                               " bytes of cases once uncompressed");
    }
  }
  if (gzclose(f) != Z_OK) throw std::runtime_error("corrupt gzip data");
  return out;
}

// A folder's metadata.json: an object whose "opcodes" object gives the flags
// each opcode defines, with the processor's name in "cpu".
json read_metadata(const fs::path& path) {
  json meta;
  try {
    meta = json::parse(rv785::read_input_text(
        path, rv785::InputLimits{.what = "metadata", .max_bytes = kLargestMetadata}));
  } catch (const json::parse_error& e) {
    throw std::runtime_error(path.string() + ": not valid JSON (at byte " + std::to_string(e.byte) +
                             ")");
  }
  if (!meta.is_object() || !meta.contains("opcodes") || !meta["opcodes"].is_object())
    throw std::runtime_error(path.string() + ": not an object with an \"opcodes\" object");
  if (meta.contains("cpu") && !meta["cpu"].is_string())
    throw std::runtime_error(path.string() + ": \"cpu\" is not a string");
  return meta;
}

struct FileJob {
  fs::path path;
  Suite suite;
  const json* metadata;
};

struct Totals {
  std::atomic<uint64_t> passed{0}, failed{0};
  std::array<std::atomic<uint64_t>, kRuleCount> rule{};
  std::atomic<bool> error{false};
};

constexpr uint16_t kArithmeticFlags = 0x08D5;  // OF SF ZF AF PF CF

uint32_t linear(uint16_t seg, uint16_t off) {
  return ((static_cast<uint32_t>(seg) << 4) + off) & Bus::kAddressMask;
}

// A word of the initial memory image (0 when the test does not list it).
uint16_t initial_word(const json& init, uint32_t addr) {
  unsigned lo = 0, hi = 0;
  for (const json& pair : init.at("ram")) {
    uint32_t a = field<uint32_t>(pair.at(0)) & Bus::kAddressMask;
    if (a == addr) lo = pair.at(1).get<unsigned>();
    if (a == addr + 1) hi = pair.at(1).get<unsigned>();
  }
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint16_t flags_mask(const json& metadata, const std::string& stem) {
  const json& ops = metadata.at("opcodes");
  std::string op = stem.substr(0, 2);
  auto it = ops.find(op);
  if (it == ops.end()) return 0xFFFF;
  const json* entry = &*it;
  if (stem.size() > 3 && entry->contains("reg")) {
    auto r = entry->at("reg").find(stem.substr(3));
    if (r == entry->at("reg").end()) return 0xFFFF;
    entry = &*r;
  }
  return entry->value("flags-mask", uint16_t{0xFFFF});
}

constexpr std::array<const char*, 14> kRegNames = {"ax", "bx", "cx", "dx", "si", "di", "bp",
                                                   "sp", "cs", "ds", "es", "ss", "ip", "flags"};

uint16_t& reg_field(CpuRegisters& r, size_t i) {
  std::array<uint16_t*, 14> p = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.bp,
                                 &r.sp, &r.cs, &r.ds, &r.es, &r.ss, &r.ip, &r.flags};
  return *p[i];
}

// Runs every case of one file; returns the failure report text.
class FileRunner {
 public:
  explicit FileRunner(rv785::CpuCore core) : core_(core), ram_(Bus::kAddressMask + 1, 0) {
    bus_.map_direct(0, ram_.size(), ram_.data(), ram_.data());
  }

  void run(const FileJob& job, Totals& totals, std::string& report) {
    const std::string file = job.path.filename().string();
    const std::string stem = file.substr(0, file.find(".json"));
    json cases = json::parse(read_gzip(job.path));
    if (!cases.is_array()) throw std::runtime_error("not an array of test cases");
    const bool is8086 = job.suite == Suite::k8086;
    const uint16_t opcode_mask = flags_mask(*job.metadata, stem);
    const bool divides = is8086 && is_one_of(stem, {"D4", "F6.6", "F6.7", "F7.6", "F7.7"});

    for (const json& c : cases) {
      const json& init = c.at("initial");
      const json& fin = c.at("final");
      CpuRegisters start{};
      for (size_t i = 0; i < kRegNames.size(); ++i) {
        reg_field(start, i) = field<uint16_t>(init.at("regs").at(kRegNames[i]));
      }
      std::vector<uint8_t> bytes;
      for (const json& b : c.at("bytes")) bytes.push_back(field<uint8_t>(b));
      int exception = -1;
      if (auto e = c.find("exception"); e != c.end()) exception = e->at("number").get<int>();
      const CaseFacts facts{job.suite, stem, start, bytes, exception};
      auto skipping = std::find_if(kRules.begin(), kRules.end(),
                                   [&](const RuleInfo& r) { return r.skip && r.skip(facts); });
      if (skipping != kRules.end()) {
        ++totals.rule[static_cast<size_t>(skipping - kRules.begin())];
        continue;
      }
      bool entered_handler = exception >= 0;

      bool above = false;
      std::vector<uint32_t> touched;
      for (const json& pair : init.at("ram")) {
        uint32_t a = field<uint32_t>(pair.at(0));
        above |= a > Bus::kAddressMask;
        a &= Bus::kAddressMask;
        ram_[a] = field<uint8_t>(pair.at(1));
        touched.push_back(a);
      }

      rv785::Clock clock;
      Cpu cpu(bus_, clock);
      cpu.set_core(core_);
      cpu.regs() = start;
      cpu.regs().flags = static_cast<uint16_t>((start.flags & rv785::cpu_flags::kWritable) |
                                               rv785::cpu_flags::kFixedOnes);
      if (is8086) {
        cpu.step();
      } else {
        // The instruction is followed by HLT (at the next IP or at the target).
        for (int i = 0; i < 3 && !cpu.halted(); ++i) cpu.step();
      }

      CpuRegisters expect = start;
      for (auto& [name, value] : fin.at("regs").items()) {
        auto it = std::find(kRegNames.begin(), kRegNames.end(), name);
        if (it == kRegNames.end()) throw std::runtime_error("unknown register " + name);
        reg_field(expect, static_cast<size_t>(it - kRegNames.begin())) = field<uint16_t>(value);
      }
      // A divide error ends at the vector-0 handler with FLAGS, CS, IP pushed.
      const bool divide_error =
          divides && expect.ip == initial_word(init, 0) && expect.cs == initial_word(init, 2);
      entered_handler |= divide_error;
      uint16_t mask = opcode_mask;
      uint16_t pushed_mask = 0xFFFF;
      if (divide_error) {
        mask &= static_cast<uint16_t>(~kArithmeticFlags);
        pushed_mask &= static_cast<uint16_t>(~kArithmeticFlags);
      }
      if (!is8086) pushed_mask &= 0x0FFF;
      // The pushed FLAGS word, found from the final stack pointer.
      const uint32_t pushed_lo = linear(expect.ss, static_cast<uint16_t>(expect.sp + 4));
      const uint32_t pushed_hi = linear(expect.ss, static_cast<uint16_t>(expect.sp + 5));
      std::string diff;
      bool divide_rule_used = false;
      const CpuRegisters& got = cpu.regs();
      for (size_t i = 0; i < kRegNames.size(); ++i) {
        uint16_t g = reg_field(const_cast<CpuRegisters&>(got), i);
        uint16_t x = reg_field(expect, i);
        uint16_t m = i == 13 ? mask : 0xFFFF;
        if ((g & m) == (x & m)) continue;
        if (i == 13 && !is8086 && (g & m & 0x0FFF) == (x & m & 0x0FFF)) continue;
        if (i == 13 && divide_error && (g & opcode_mask) == (x & opcode_mask)) {
          divide_rule_used = true;
          continue;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s=%04X (expected %04X)", kRegNames[i], g, x);
        diff += buf;
      }
      bool flags_rule_used = !is8086 && ((got.flags & mask) != (expect.flags & mask));
      for (const json& pair : fin.at("ram")) {
        uint32_t a = field<uint32_t>(pair.at(0));
        above |= a > Bus::kAddressMask;
        a &= Bus::kAddressMask;
        touched.push_back(a);
        uint8_t x = field<uint8_t>(pair.at(1));
        uint8_t g = ram_[a];
        if (g == x) continue;
        if (entered_handler && (a == pushed_lo || a == pushed_hi)) {
          uint8_t m = static_cast<uint8_t>(a == pushed_lo ? pushed_mask : pushed_mask >> 8);
          if ((g & m) == (x & m)) {
            (divide_error ? divide_rule_used : flags_rule_used) = true;
            continue;
          }
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " [%05X]=%02X (expected %02X)", a, g, x);
        diff += buf;
      }
      if (divide_rule_used) ++totals.rule[kDivideErrorFlags];
      for (uint32_t a : touched) ram_[a] = 0;
      if (above) ++totals.rule[kAbove1MB];
      if (flags_rule_used) ++totals.rule[kFlagsHigh];
      if (diff.empty()) {
        ++totals.passed;
      } else {
        ++totals.failed;
        report += file + " idx " + std::to_string(c.value("idx", -1)) + " (" +
                  c.value("name", std::string{}) + "):" + diff + "\n";
      }
    }
  }

 private:
  rv785::CpuCore core_;
  Bus bus_;
  std::vector<uint8_t> ram_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"rv785-cputest: the processor core against captured single-instruction tests"};
  app.set_version_flag("--version", "rv785-cputest " RV785_VERSION);
  std::vector<std::string> folders;
  app.add_option("DIR", folders,
                 "a folder of test files (one gzip-compressed JSON file of cases per opcode, "
                 "*.json.gz) with its metadata.json")
      ->type_name("DIR")
      ->required();
  std::string core_name = "fast";
  app.add_option("--core", core_name,
                 "the core to run the cases on: fast (the default, the one the emulator runs) or "
                 "reference (fetches through the bus and keeps nothing aside)")
      ->check(CLI::IsMember({"fast", "reference"}));
  const rv785::clidocs::CommandDocs docs{
      "rv785-cputest",
      "check the RV785 emulator's 80186 core against captured instruction tests",
      RV785_VERSION,
      {{"0", "every case passed or was excluded by a rule"},
       {"1", "a case failed, or a test file could not be read (named on standard error)"},
       {"2", "the command line could not be read, or a folder is no test folder"}}};
  if (const auto status = rv785::clidocs::answer_docs_request(argc, argv, app, docs, std::cout, std::cerr))
    return *status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "rv785-cputest: %s (try --help)\n", e.what());
    return 2;
  }
  const rv785::CpuCore core =
      core_name == "reference" ? rv785::CpuCore::kReference : rv785::CpuCore::kFast;
  std::vector<json> metadata;
  metadata.reserve(folders.size());
  std::vector<FileJob> jobs;
  for (const std::string& folder : folders) {
    fs::path dir = folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      std::fprintf(stderr, "rv785-cputest: %s: not a directory\n", dir.string().c_str());
      return 2;
    }
    std::vector<fs::path> files;
    try {
      metadata.push_back(read_metadata(dir / "metadata.json"));
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().string().ends_with(".json.gz")) files.push_back(it->path());
      if (ec) throw std::runtime_error(dir.string() + ": cannot list the folder: " + ec.message());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rv785-cputest: %s\n", e.what());
      return 2;
    }
    const json& meta = metadata.back();
    Suite suite = meta.value("cpu", std::string{}).find("286") != std::string::npos ? Suite::k286
                                                                                    : Suite::k8086;
    if (files.empty()) {
      std::fprintf(stderr, "rv785-cputest: %s: no .json.gz test files\n", dir.string().c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());
    for (auto& p : files) jobs.push_back({p, suite, &meta});
  }

  Totals totals;
  std::vector<std::string> reports(jobs.size());
  std::vector<std::string> errors(jobs.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    FileRunner runner(core);
    for (size_t i; (i = next++) < jobs.size();) {
      try {
        runner.run(jobs[i], totals, reports[i]);
      } catch (const rv785::HostFileError& e) {  // names the file itself
        errors[i] = e.what();
        totals.error = true;
      } catch (const std::exception& e) {
        errors[i] = jobs[i].path.string() + ": " + e.what();
        totals.error = true;
      }
    }
  };
  unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& th : threads) th.join();

  for (size_t i = 0; i < jobs.size(); ++i) {
    std::fputs(reports[i].c_str(), stdout);
    if (!errors[i].empty()) std::fprintf(stderr, "rv785-cputest: %s\n", errors[i].c_str());
  }
  for (unsigned r = 0; r < kRuleCount; ++r) {
    std::printf("excluded by rule \"%s\": %llu (%s)\n", kRules[r].name,
                static_cast<unsigned long long>(totals.rule[r].load()), kRules[r].reason);
  }
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(totals.passed.load()),
              static_cast<unsigned long long>(totals.failed.load()));
  return totals.failed.load() == 0 && !totals.error ? 0 : 1;
}
