// Frame check plus decode over a stream of "D" frames, reported as a multiple
// of what a 115200-baud line can deliver (11,520 bytes/s). The goal is 1000x.
#include "link/FrameCodec.h"

#include <benchmark/benchmark.h>

static void BM_CheckAndDecode(benchmark::State& state)
{
  QByteArray payload(66, 0);
  for (int i = 0; i < payload.size(); ++i)
    payload[i] = char(i * 37);
  const QByteArray wire = frame::Encode('D', 1, payload);
  const QByteArray packet = wire.mid(1, wire.size() - 2);
  uint8_t out[2048];
  for (auto _ : state) {
    bool ok = FrameCheck(packet);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(DecodePayload(packet, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * wire.size());
  state.counters["x_115200_line"] =
      benchmark::Counter(double(state.iterations()) * wire.size() / 11520.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckAndDecode);

BENCHMARK_MAIN();
