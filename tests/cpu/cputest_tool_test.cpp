// rv785-cputest on small hand-made test folders: verdicts, exclusion counts and
// the handling of damaged input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "support/file_contents.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

class CputestToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("rv785-cputest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "set");
    write_text("set/metadata.json",
               R"({"cpu": "8086", "opcodes": {"40": {"status": "normal"},
                   "D2": {"reg": {"0": {"status": "normal", "flags-mask": 63487}}}}})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_text(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  void write_gzip(const std::string& name, const std::string& text) {
    gzFile f = gzopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
    gzclose(f);
  }
  RunResult run(const std::string& args) {
    std::string cmd = std::string(RV785_CPUTEST_BIN) + " " + args + " >" +
                      (dir_ / "out.txt").string() + " 2>" + (dir_ / "err.txt").string();
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rv785::test::file_text(dir_ / "out.txt"),
            rv785::test::file_text(dir_ / "err.txt")};
  }

  // "inc ax" at 1000:0100 with AX=0041h (the result 0042h sets PF); `final_ax` is
  // what the case expects.
  static std::string inc_ax_case(int idx, unsigned final_ax) {
    return R"({"name": "inc ax", "bytes": [64], "idx": )" + std::to_string(idx) +
           R"(, "initial": {"regs": {"ax": 65, "bx": 0, "cx": 0, "dx": 0, "cs": 4096, "ss": 0,
              "ds": 0, "es": 0, "sp": 256, "bp": 0, "si": 0, "di": 0, "ip": 256, "flags": 61442},
              "ram": [[65792, 64]]},
            "final": {"regs": {"ax": )" +
           std::to_string(final_ax) + R"(, "ip": 257, "flags": 61446}, "ram": [[65792, 64]]}})";
  }

  static std::string json_array(std::initializer_list<std::string> items) {
    std::string s = "[";
    for (const std::string& item : items) {
      if (s.size() > 1) s += ',';
      s += item;
    }
    s += ']';
    return s;
  }

  fs::path dir_;
};

TEST_F(CputestToolTest, ReportsEachDifferenceAndCountsVerdicts) {
  write_gzip("set/40.json.gz", json_array({inc_ax_case(0, 66), inc_ax_case(1, 67)}));
  RunResult r = run((dir_ / "set").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("40.json.gz idx 1 (inc ax): ax=0042 (expected 0043)"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("idx 0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 passed, 1 failed\n"), std::string::npos) << r.out;
}

// --core picks the core the cases run on: the reference core finds the same
// difference in the same case, and a core of another name is refused.
TEST_F(CputestToolTest, RunsTheChosenCoreAndRefusesAnUnknownOne) {
  write_gzip("set/40.json.gz", json_array({inc_ax_case(0, 66), inc_ax_case(1, 67)}));
  RunResult r = run("--core reference " + (dir_ / "set").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("40.json.gz idx 1 (inc ax): ax=0042 (expected 0043)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 passed, 1 failed\n"), std::string::npos) << r.out;
  r = run("--core quick " + (dir_ / "set").string());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "rv785-cputest: --core: quick not in {fast,reference} (try --help)\n");
}

TEST_F(CputestToolTest, PassesCleanSetsAndCountsExclusions) {
  write_gzip("set/40.json.gz", json_array({inc_ax_case(0, 66)}));
  // rol byte [bx],cl with CL=20h: the 8086 rotates 32 times, the 80186 masks
  // the count; the case is excluded, not failed.
  write_gzip("set/D2.0.json.gz",
             R"([{"name": "rol byte [bx], cl", "bytes": [210, 7], "idx": 0,
                 "initial": {"regs": {"ax": 0, "bx": 512, "cx": 32, "dx": 0, "cs": 4096,
                   "ss": 0, "ds": 0, "es": 0, "sp": 256, "bp": 0, "si": 0, "di": 0, "ip": 256,
                   "flags": 61442}, "ram": [[65792, 210], [65793, 7], [512, 129]]},
                 "final": {"regs": {"ip": 258}, "ram": [[512, 129]]}}])");
  RunResult r = run((dir_ / "set").string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"shift count >= 32 (skipped)\": 1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 passed, 0 failed\n"), std::string::npos) << r.out;
}

// IDIV behind a REP prefix is excluded (the 8086 negates the quotient); an
// F3h byte that is only a displacement does not make a prefix.
TEST_F(CputestToolTest, SkipsIdivOnlyBehindARealRepPrefix) {
  auto idiv_case = [](int idx, const std::string& bytes, const std::string& ram, unsigned final_ax,
                      unsigned final_ip) {
    return R"({"name": "idiv word [bx-0Dh]", "bytes": [)" + bytes + R"(], "idx": )" +
           std::to_string(idx) +
           R"(, "initial": {"regs": {"ax": 8, "bx": 531, "cx": 0, "dx": 0, "cs": 4096, "ss": 0,
              "ds": 0, "es": 0, "sp": 256, "bp": 0, "si": 0, "di": 0, "ip": 256, "flags": 61442},
              "ram": [)" +
           ram + R"(]}, "final": {"regs": {"ax": )" + std::to_string(final_ax) + R"(, "ip": )" +
           std::to_string(final_ip) + R"(}, "ram": [)" + ram + "]}}";
  };
  const std::string divisor = "[518, 2], [519, 0]";
  write_gzip(
      "set/F7.7.json.gz",
      json_array({idiv_case(0, "247, 127, 243",
                            "[65792, 247], [65793, 127], [65794, 243], " + divisor, 4, 259),
                  idiv_case(1, "243, 247, 127, 243",
                            "[65792, 243], [65793, 247], [65794, 127], [65795, 243], " + divisor,
                            65532, 260)}));
  RunResult r = run((dir_ / "set").string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"IDIV with REP prefix (skipped)\": 1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 passed, 0 failed\n"), std::string::npos) << r.out;
}

struct BadInput {
  const char* name;
  const char* file;  // written into set/, raw bytes
  const char* content;
  bool gzip;
};

class CputestBadInputTest : public CputestToolTest,
                            public ::testing::WithParamInterface<BadInput> {};

TEST_P(CputestBadInputTest, GivesAOneLineErrorAndFails) {
  const BadInput& b = GetParam();
  if (b.gzip) {
    write_gzip(std::string("set/") + b.file, b.content);
  } else {
    write_text(std::string("set/") + b.file, b.content);
  }
  RunResult r = run((dir_ / "set").string());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find(b.file), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CputestBadInputTest,
    ::testing::Values(BadInput{"not_json", "40.json.gz", "this is not JSON", true},
                      BadInput{"truncated_gzip", "40.json.gz", "\x1f\x8b\x08\x00\x00", false},
                      BadInput{"missing_field", "40.json.gz", R"([{"name": "x"}])", true},
                      BadInput{"register_out_of_range", "40.json.gz",
                               R"([{"name": "inc ax", "bytes": [64], "initial": {"regs": {
                                   "ax": 70000, "bx": 0, "cx": 0, "dx": 0, "cs": 0, "ss": 0,
                                   "ds": 0, "es": 0, "sp": 0, "bp": 0, "si": 0, "di": 0,
                                   "ip": 0, "flags": 0}, "ram": [[0, 64]]},
                                   "final": {"regs": {}, "ram": []}}])",
                               true},
                      BadInput{"byte_out_of_range", "40.json.gz",
                               R"([{"name": "inc ax", "bytes": [64], "initial": {"regs": {
                                   "ax": 0, "bx": 0, "cx": 0, "dx": 0, "cs": 0, "ss": 0,
                                   "ds": 0, "es": 0, "sp": 0, "bp": 0, "si": 0, "di": 0,
                                   "ip": 0, "flags": 0}, "ram": [[0, 320]]},
                                   "final": {"regs": {}, "ram": []}}])",
                               true},
                      BadInput{"bad_metadata", "metadata.json", "{", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CputestToolTest, RefusesAMissingFolder) {
  RunResult r = run((dir_ / "nothing-here").string());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;
}

}  // namespace
