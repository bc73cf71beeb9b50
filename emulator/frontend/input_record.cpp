#include "frontend/input_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "core/host_file.h"

namespace rv785 {

namespace fs = std::filesystem;

namespace {
constexpr const char* kHeader = "rv785-keys";
constexpr int kVersion = 2;  // 2 added the serial lines; 1 has key lines only

std::string hex2(unsigned v) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

std::string bits(const ModemInputs& m) {
  return std::string{m.cts ? '1' : '0', m.dsr ? '1' : '0', m.ri ? '1' : '0', m.dcd ? '1' : '0'};
}

bool binary_digits(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("01") == std::string::npos;
}

// A clock: decimal digits only (no sign), within 64 bits.
bool decimal_number(const std::string& s, uint64_t& value) {
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && s[0] != '-' && s[0] != '+' && error == std::errc{} &&
         end == s.data() + s.size();
}

// The largest recording read: hours of typing and serial traffic.
constexpr uint64_t kLargestRecording = 256u << 20;
}  // namespace

void write_input_record(const fs::path& path, uint32_t cpu_hz, const InputRecording& recording) {
  // Every event as its line, merged into clock order (events at one clock
  // keep the order of their kinds: keys, characters, modem changes).
  std::vector<std::pair<uint64_t, std::string>> lines;
  for (const RecordedKey& k : recording.keys) {
    const std::string how =
        k.action == KeyAction::kStroke
            ? std::string{char('0' + k.shift), char('0' + k.ctrl), char('0' + k.alt)}
        : k.action == KeyAction::kPress ? "down"
                                        : "up";
    lines.push_back({k.clock, std::to_string(static_cast<int>(k.key)) + ' ' + how + ' ' +
                                  std::string(key_name(k.key))});
  }
  for (const RecordedSerial& s : recording.serial)
    lines.push_back({s.clock, "com" + std::to_string(s.socket + 1) + " rx " + hex2(s.c.data) + ' ' +
                                  hex2(s.c.errors)});
  for (const RecordedModem& m : recording.modem)
    lines.push_back({m.clock, "com" + std::to_string(m.socket + 1) + " modem " + bits(m.inputs)});
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::ostringstream out;
  out << kHeader << ' ' << kVersion << " cpu_hz=" << cpu_hz << '\n';
  for (unsigned i = 0; i < kSerialSockets; ++i)
    if (recording.endpoint[i])
      out << "0 com" << i + 1 << " endpoint " << (recording.polled[i] ? 1 : 0) << '\n';
  for (const auto& [clock, text] : lines) out << clock << ' ' << text << '\n';
  try {
    write_output(path, out.str(), "recording");
  } catch (const HostFileError& e) {
    throw InputRecordError(e.what());
  }
}

InputRecording read_input_record(const fs::path& path, uint32_t cpu_hz) {
  std::istringstream in;
  try {
    in.str(read_input_text(path,
                           {.what = "recording", .max_bytes = kLargestRecording, .stream = true}));
  } catch (const HostFileError& e) {
    throw InputRecordError(e.what());
  }
  std::string line;
  const std::string wanted = " cpu_hz=" + std::to_string(cpu_hz);
  const std::string current = std::string(kHeader) + ' ' + std::to_string(kVersion) + wanted;
  const std::string first = std::string(kHeader) + " 1" + wanted;
  if (!std::getline(in, line) || line.rfind(kHeader, 0) != 0)
    throw InputRecordError(path.string() + " is no rv785 key recording");
  if (line != current && line != first)
    throw InputRecordError(path.string() + " was recorded as \"" + line + "\"; this run needs \"" +
                           current + "\"");
  const bool serial_lines = line == current;
  InputRecording r;
  uint64_t last_clock = 0;
  for (int number = 2; std::getline(in, line); ++number) {
    const std::string where = path.string() + " line " + std::to_string(number);
    std::istringstream fields(line);
    std::string clock_text, second;
    uint64_t clock = 0;
    if (!(fields >> clock_text >> second) || !decimal_number(clock_text, clock))
      throw InputRecordError(where + ": expected \"<clock> <key> <shift><ctrl><alt>\"");
    if (clock < last_clock) throw InputRecordError(where + ": clock before the previous line's");
    last_clock = clock;
    if (serial_lines && second.size() == 4 && second.rfind("com", 0) == 0 && second[3] >= '1' &&
        static_cast<unsigned>(second[3] - '1') < kSerialSockets) {
      const unsigned socket = static_cast<unsigned>(second[3] - '1');
      std::string kind, a, b, rest;
      fields >> kind >> a;
      if (kind == "rx") fields >> b;
      if (fields >> rest)
        throw InputRecordError(where + ": \"" + rest + "\" after the line's fields");
      if (kind == "endpoint" && clock == 0 && (a == "0" || a == "1")) {
        r.endpoint[socket] = true;
        r.polled[socket] = a == "1";
      } else if (kind == "rx" && a.size() == 2 && b.size() == 2 &&
                 a.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                 b.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        r.serial.push_back({clock, socket,
                            SerialChar{static_cast<uint8_t>(std::stoul(a, nullptr, 16)),
                                       static_cast<uint8_t>(std::stoul(b, nullptr, 16))}});
      } else if (kind == "modem" && binary_digits(a, 4)) {
        r.modem.push_back(
            {clock, socket, ModemInputs{a[0] == '1', a[1] == '1', a[2] == '1', a[3] == '1'}});
      } else {
        throw InputRecordError(
            where + ": expected \"<clock> " + second +
            " endpoint <0|1>\", \"rx <hex> <hex>\" or \"modem <cts><dsr><ri><dcd>\"");
      }
      if (kind != "endpoint" && !r.endpoint[socket])
        throw InputRecordError(where + ": " + second + " has no endpoint line");
      continue;
    }
    std::string mods;
    int key = -1;
    std::istringstream key_field(second);
    if (!(key_field >> key) || !key_field.eof() || !(fields >> mods) ||
        !(mods == "down" || mods == "up" || binary_digits(mods, 3)))
      throw InputRecordError(where +
                             ": expected \"<clock> <key> <shift><ctrl><alt>\" or "
                             "\"<clock> <key> down|up\"");
    if (key < 0 || key >= kKeyCount)
      throw InputRecordError(where + ": no key " + std::to_string(key));
    // The name, for the reader, is the key's own when it is there at all.
    std::string name, rest;
    if (fields >> name && name != key_name(static_cast<Key>(key)))
      throw InputRecordError(where + ": key " + std::to_string(key) + " is " +
                             std::string(key_name(static_cast<Key>(key))) + ", not \"" + name +
                             "\"");
    if (fields >> rest) throw InputRecordError(where + ": \"" + rest + "\" after the key's name");
    if (mods == "down" || mods == "up")
      r.keys.push_back({clock, static_cast<Key>(key), false, false, false,
                        mods == "down" ? KeyAction::kPress : KeyAction::kRelease});
    else
      r.keys.push_back(
          {clock, static_cast<Key>(key), mods[0] == '1', mods[1] == '1', mods[2] == '1'});
  }
  return r;
}

RecordingSerialPeer::RecordingSerialPeer(SerialPeer& host, const Clock& clock, unsigned socket,
                                         InputRecording& recording)
    : host_(host), clock_(clock), socket_(socket), recording_(recording) {
  recording_.endpoint[socket] = true;
  recording_.polled[socket] = host.needs_polling();
}

bool RecordingSerialPeer::receive(SerialChar& out) {
  if (!host_.receive(out)) return false;
  recording_.serial.push_back({clock_.now, socket_, out});
  return true;
}

ModemInputs RecordingSerialPeer::modem_inputs() const {
  const ModemInputs now = host_.modem_inputs();
  if (now != last_) {
    last_ = now;
    recording_.modem.push_back({clock_.now, socket_, now});
  }
  return now;
}

ReplayedSerialPeer::ReplayedSerialPeer(const InputRecording& recording, const Clock& clock,
                                       unsigned socket)
    : clock_(clock), polled_(recording.polled[socket]) {
  for (const RecordedSerial& s : recording.serial)
    if (s.socket == socket) chars_.push_back(s);
  for (const RecordedModem& m : recording.modem)
    if (m.socket == socket) changes_.push_back(m);
}

bool ReplayedSerialPeer::receive(SerialChar& out) {
  if (next_char_ == chars_.size() || chars_[next_char_].clock > clock_.now) return false;
  out = chars_[next_char_++].c;
  return true;
}

ModemInputs ReplayedSerialPeer::modem_inputs() const {
  while (next_change_ < changes_.size() && changes_[next_change_].clock <= clock_.now)
    inputs_ = changes_[next_change_++].inputs;
  return inputs_;
}

}  // namespace rv785
