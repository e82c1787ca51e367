// Masking typed text runs on the main thread once per keystroke. Each figure is the masked form of
// one text of 10, 1,000 or 100,000 characters, ASCII or mostly emoji, beside the baseline of
// counting the same text's characters (one walk over its clusters) in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/baseline_ratio.h"
#include "platform/text/characters.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"

namespace qvx::replay::typed_text_bench {

// `characters` characters: a card number, a date and an address over and over (ASCII), or the
// same with three of every four characters emoji (a thumb with a skin tone, a family, a flag).
std::string typedText(std::int64_t characters, bool emoji) {
  const std::string ascii = "4111 1111-1111 1111 12.03.2024 Jane Doe, Main St. 5 ";
  const std::string pictures[] = {"\U0001F44D\U0001F3FD",
                                  "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F1E6\U0001F1F9"};
  std::string text;
  for (std::int64_t i = 0; i < characters; ++i) {
    if (emoji && i % 4 != 0) {
      text += pictures[i % 3];
    } else {
      text += ascii[static_cast<std::size_t>(i) % ascii.size()];
    }
  }
  return text;
}

std::string baselineName(const benchmark::State& state) {
  return "typed_count_" + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1));
}

void BM_CharacterCountOfTypedText(benchmark::State& state) {
  const std::string text = typedText(state.range(0), state.range(1) != 0);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) benchmark::DoNotOptimize(platform::characterCount(text));
  timer.stop();
  qvx::bench::recordBaseline(baselineName(state), timer);
  state.counters["characters"] = static_cast<double>(platform::characterCount(text));
}

void BM_MaskInputValue(benchmark::State& state) {
  const std::string text = typedText(state.range(0), state.range(1) != 0);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) benchmark::DoNotOptimize(maskInputValue(text));
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, baselineName(state), timer);
  state.counters["bytes"] = static_cast<double>(text.size());
}

// Each masking right after its baseline: {characters, emoji}.
void typedTextSizes(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t characters : {10, 1'000, 100'000}) {
    for (const std::int64_t emoji : {0, 1}) bench->Args({characters, emoji});
  }
}
BENCHMARK(BM_CharacterCountOfTypedText)->Apply(typedTextSizes);
BENCHMARK(BM_MaskInputValue)->Apply(typedTextSizes);

}  // namespace qvx::replay::typed_text_bench
