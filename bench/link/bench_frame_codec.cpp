// Frame check plus decode over a stream of "D" frames, reported as a multiple
// of what a 115200-baud line can deliver (11,520 bytes/s). The goal is 1000x.
#include "link/ComDataPacket.h"
#include "link/FrameCodec.h"

#include <benchmark/benchmark.h>
#include <chrono>

static void BM_CheckAndDecode(benchmark::State& state)
{
  QByteArray payload(66, 0);
  for (int i = 0; i < payload.size(); ++i)
    payload[i] = char(i * 37);
  const QByteArray wire = frame::Encode('D', BoardAddr(1), payload);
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

// The packet reader over 1 MiB and over 16 MiB of the same content, fed in
// 4 KiB reads as a port delivers them. Reports the time of 16 MiB over the
// time of 1 MiB: 16 when the work is linear in the bytes (a reader that moves
// the bytes behind each start character gives 256 for a run of them), and
// the content's rate against frames of the boards ("x_frames").
static double feedSeconds(const QByteArray& bytes)
{
  TComDataPacket reader;
  reader.setMaxSize(4096);
  qint64 packets = 0;
  QObject::connect(&reader, &TComDataPacket::packetReceived, [&](const QByteArray&) { ++packets; });
  const auto t0 = std::chrono::steady_clock::now();
  for (qsizetype i = 0; i < bytes.size(); i += 4096)
    reader.feed(QByteArray::fromRawData(bytes.constData() + i, std::min<qsizetype>(4096, bytes.size() - i)));
  benchmark::DoNotOptimize(packets);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static QByteArray content(int kind, qsizetype size)
{
  if (kind == 0) { // frames of the boards
    QByteArray one = frame::Encode('D', BoardAddr(1), QByteArray(66, 'a'));
    QByteArray out;
    while (out.size() < size)
      out += one;
    return out.left(size);
  }
  if (kind == 1)
    return QByteArray(size, '#');         // every byte restarts the packet
  return "#" + QByteArray(size - 1, 'x'); // one packet without an end
}

static void BM_PacketReaderScales(benchmark::State& state)
{
  const int kind = int(state.range(0));
  const QByteArray small = content(kind, 1 << 20), large = content(kind, 16 << 20);
  const QByteArray frames = content(0, 16 << 20);
  double ratio = 0, vsFrames = 0;
  for (auto _ : state) {
    const double s = feedSeconds(small), l = feedSeconds(large), f = feedSeconds(frames);
    ratio = l / s;
    vsFrames = f / l;
  }
  state.counters["t16MiB_over_t1MiB"] = ratio;
  state.counters["x_frames"] = vsFrames;
}
BENCHMARK(BM_PacketReaderScales)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
