// The speaker's timeline as PCM, checked against the periods and edges that
// the divisors and the timer's 1,193,182 Hz give, worked out here.
#include "frontend/speaker_audio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rv785 {
namespace {

constexpr uint64_t kCpuHz = 8'000'000;
constexpr unsigned kRate = 44'100;
constexpr double kTimer = 1'193'182.0;
constexpr int16_t kA = kSpeakerAmplitude;

uint64_t clocks(double seconds) {
  return static_cast<uint64_t>(std::llround(seconds * double(kCpuHz)));
}

// 0-0.1 s divisor 1193 (1000.15 Hz), 0.1-0.15 s gated off, 0.15-0.25 s
// divisor 2711 (440.1 Hz), 0.25-0.3 s held high.
std::vector<SpeakerSegment> timeline() {
  using K = SpeakerSegment::Kind;
  return {{clocks(0.0), clocks(0.1), K::kTone, 1193},
          {clocks(0.1), clocks(0.15), K::kSilent, 0},
          {clocks(0.15), clocks(0.25), K::kTone, 2711},
          {clocks(0.25), clocks(0.3), K::kHigh, 0}};
}

struct Edges {
  std::vector<size_t> rising, falling;  // first sample of each new level
};
Edges edges(const std::vector<int16_t>& s, size_t from, size_t to) {
  Edges e;
  for (size_t n = from + 1; n < to; ++n) {
    if (s[n - 1] == -kA && s[n] == kA) e.rising.push_back(n);
    if (s[n - 1] == kA && s[n] == -kA) e.falling.push_back(n);
  }
  return e;
}

// A tone from `start` seconds: the output goes high at start + k * divisor /
// 1193182 s and low (divisor + 1) / 2 timer clocks later. Each edge must lie
// within one sample of those times, and there must be one for each.
void expect_tone(const std::vector<int16_t>& s, double start, double end, unsigned divisor) {
  const auto from = static_cast<size_t>(std::ceil(start * kRate)) + 1;
  const auto to = static_cast<size_t>(std::floor(end * kRate)) - 1;
  const Edges e = edges(s, from, to);
  const double period = divisor / kTimer, high = double((divisor + 1) / 2) / kTimer;
  const auto expected_count = static_cast<size_t>((double(to - from) / kRate) / period);
  EXPECT_NEAR(double(e.rising.size()), double(expected_count), 1.0);
  EXPECT_NEAR(double(e.falling.size()), double(expected_count), 1.0);
  for (size_t n : e.rising) {
    const double t = double(n) / kRate - start;
    const double k = std::round(t / period);
    EXPECT_LE(std::abs(t - k * period) * kRate, 1.0) << "rising edge at sample " << n;
  }
  for (size_t n : e.falling) {
    const double t = double(n) / kRate - start - high;
    const double k = std::round(t / period);
    EXPECT_LE(std::abs(t - k * period) * kRate, 1.0) << "falling edge at sample " << n;
  }
  // The mean period in samples over the whole tone.
  ASSERT_GE(e.rising.size(), 2u);
  const double measured =
      double(e.rising.back() - e.rising.front()) / double(e.rising.size() - 1);
  EXPECT_NEAR(measured, period * kRate, 0.05);
  // Between the edges the level holds: only the two levels occur.
  for (size_t n = from; n < to; ++n) ASSERT_TRUE(s[n] == kA || s[n] == -kA) << n;
}

TEST(SpeakerAudio, TonesSilenceAndAHeldConeAsPcm) {
  const auto tl = timeline();
  const size_t count = static_cast<size_t>(0.3 * kRate);
  const std::vector<int16_t> s = render_speaker_audio(tl, kCpuHz, kRate, 0, count);
  ASSERT_EQ(s.size(), count);
  EXPECT_EQ(s[0], kA) << "a tone starts high";
  expect_tone(s, 0.0, 0.1, 1193);
  expect_tone(s, 0.15, 0.25, 2711);
  // 1193 gives 1000.15 Hz: 44.09 samples a period; 2711 gives 440.13 Hz.
  for (size_t n = static_cast<size_t>(0.1 * kRate) + 1; n < static_cast<size_t>(0.15 * kRate);
       ++n)
    ASSERT_EQ(s[n], 0) << "gated off: silence at sample " << n;
  for (size_t n = static_cast<size_t>(0.25 * kRate) + 1; n < count; ++n)
    ASSERT_EQ(s[n], kA) << "held high at sample " << n;
}

TEST(SpeakerAudio, SlicesGiveTheSameStreamAsOneRender) {
  const auto tl = timeline();
  const size_t count = static_cast<size_t>(0.3 * kRate);
  const std::vector<int16_t> whole = render_speaker_audio(tl, kCpuHz, kRate, 0, count);
  std::vector<int16_t> sliced;
  for (size_t at = 0; at < count; at += 735) {
    const auto part = render_speaker_audio(tl, kCpuHz, kRate, at, std::min<size_t>(735, count - at));
    sliced.insert(sliced.end(), part.begin(), part.end());
  }
  EXPECT_EQ(sliced, whole);
}

TEST(SpeakerAudio, OutsideTheTimelineIsSilence) {
  const std::vector<SpeakerSegment> tl = {
      {clocks(1.0), clocks(1.01), SpeakerSegment::Kind::kTone, 1193}};
  const auto before = render_speaker_audio(tl, kCpuHz, kRate, 0, 100);
  const auto after = render_speaker_audio(tl, kCpuHz, kRate, 2 * kRate, 100);
  EXPECT_EQ(before, std::vector<int16_t>(100, 0));
  EXPECT_EQ(after, std::vector<int16_t>(100, 0));
  EXPECT_EQ(render_speaker_audio({}, kCpuHz, kRate, 0, 10), std::vector<int16_t>(10, 0));
}

TEST(SpeakerAudio, TheSampleOfAClockRoundsUp) {
  // 8 MHz / 44100 Hz: 181.4 clocks a sample.
  EXPECT_EQ(speaker_sample_at(0, kCpuHz, kRate), 0u);
  EXPECT_EQ(speaker_sample_at(1, kCpuHz, kRate), 1u);
  EXPECT_EQ(speaker_sample_at(kCpuHz, kCpuHz, kRate), 44100u);
  EXPECT_EQ(speaker_sample_at(kCpuHz / 2, kCpuHz, kRate), 22050u);
}

}  // namespace
}  // namespace rv785
