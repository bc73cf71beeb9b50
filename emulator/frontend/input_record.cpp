#include "frontend/input_record.h"

#include <fstream>
#include <sstream>

namespace rv785 {

namespace fs = std::filesystem;

namespace {
constexpr const char* kHeader = "rv785-keys";
constexpr int kVersion = 1;
}  // namespace

void write_input_record(const fs::path& path, uint32_t cpu_hz,
                        const std::vector<RecordedKey>& keys) {
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << kHeader << ' ' << kVersion << " cpu_hz=" << cpu_hz << '\n';
    for (const RecordedKey& k : keys)
    {
      out << k.clock << ' ' << static_cast<int>(k.key) << ' ';
      if (k.action == KeyAction::stroke)
        out << k.shift << k.ctrl << k.alt;
      else
        out << (k.action == KeyAction::press ? "down" : "up");
      out << ' ' << key_name(k.key) << '\n';
    }
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw InputRecordError("cannot write " + path.string());
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw InputRecordError("cannot write " + path.string());
  }
}

std::vector<RecordedKey> read_input_record(const fs::path& path, uint32_t cpu_hz) {
  std::ifstream in(path);
  if (!in) throw InputRecordError("cannot read " + path.string());
  std::string line;
  const std::string header =
      std::string(kHeader) + ' ' + std::to_string(kVersion) + " cpu_hz=" + std::to_string(cpu_hz);
  if (!std::getline(in, line) || line.rfind(kHeader, 0) != 0)
    throw InputRecordError(path.string() + " is no rv785 key recording");
  if (line != header)
    throw InputRecordError(path.string() + " was recorded as \"" + line + "\"; this run needs \"" +
                           header + "\"");
  std::vector<RecordedKey> keys;
  for (int number = 2; std::getline(in, line); ++number) {
    const std::string where = path.string() + " line " + std::to_string(number);
    std::istringstream fields(line);
    unsigned long long clock = 0;
    int key = -1;
    std::string mods;
    if (!(fields >> clock >> key >> mods) ||
        (!(mods == "down" || mods == "up") &&
         (mods.size() != 3 || mods.find_first_not_of("01") != std::string::npos)))
      throw InputRecordError(where +
                             ": expected \"<clock> <key> <shift><ctrl><alt>\" or "
                             "\"<clock> <key> down|up\"");
    if (key < 0 || key >= kKeyCount)
      throw InputRecordError(where + ": no key " + std::to_string(key));
    if (!keys.empty() && clock < keys.back().clock)
      throw InputRecordError(where + ": clock before the previous line's");
    if (mods == "down" || mods == "up")
      keys.push_back({clock, static_cast<Key>(key), false, false, false,
                      mods == "down" ? KeyAction::press : KeyAction::release});
    else
      keys.push_back(
          {clock, static_cast<Key>(key), mods[0] == '1', mods[1] == '1', mods[2] == '1'});
  }
  return keys;
}

}  // namespace rv785
