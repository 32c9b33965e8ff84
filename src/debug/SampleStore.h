#pragma once
#include "debug/MinMaxPyramid.h"

#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <vector>

// Every sample of a chart recording: 32 signed 16-bit values, a bit per
// channel that says whether the channel has a value in this sample (a short
// 'D' reply or a CSV field that was no number leaves a gap), when it was
// received (milliseconds after the recording's first sample, 32 bits: 49
// days), and the minimum and maximum of each channel per block of 64 samples
// and per larger blocks of those (MinMaxPyramid). That is about 74 bytes per
// sample, whatever the length of the recording, and the minimum and maximum
// over any range cost about the same whatever its length.
//
// Samples lie at consecutive horizontal positions from FirstX() on. Storage
// grows in chunks that are never moved, so appending costs the same at the
// millionth sample as at the first, and untouched memory of the newest chunk
// is not resident until it is written.
class SampleStore
{
public:
  static constexpr int kChannels = 32;
  static constexpr int kBlock = MinMaxPyramid::kBlock; // samples per smallest minimum/maximum block
  static constexpr int kChunk = 16384;                 // samples per storage chunk (about 1.1 MiB)
  static constexpr quint32 kAllValid = 0xFFFFFFFFu;
  // A sample without a receive time (a CSV file written before the times were).
  static constexpr qint64 kNoTime = -1;

  SampleStore();
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // Drops every sample; the next one lies at position firstX.
  void Clear(qint64 firstX);
  qint64 Count() const { return m_count; }
  qint64 FirstX() const { return m_firstX; }
  qint64 LastX() const { return m_firstX + m_count - 1; }

  // A new sample without any value yet; SetLast fills it channel by channel.
  // receivedUs: when it was received, in microseconds on any clock that does
  // not go back (kNoTime: unknown); the first timed sample is the origin.
  void AppendEmpty(qint64 receivedUs = kNoTime);
  void SetLast(int channel, int16_t value);
  // A whole sample: values[0..31], bit i of valid set when values[i] counts.
  void Append(const int16_t* values, quint32 valid = kAllValid, qint64 receivedUs = kNoTime);

  int16_t Value(qint64 j, int channel) const { return chunk(j).values[slot(j) * kChannels + channel]; }
  // The 32 values of sample j, side by side.
  const int16_t* Row(qint64 j) const { return chunk(j).values + slot(j) * kChannels; }
  quint32 ValidMask(qint64 j) const { return chunk(j).valid[slot(j)]; }
  bool Valid(qint64 j, int channel) const { return ValidMask(j) & (1u << channel); }
  // When sample j was received, in ms after the first timed sample; kNoTime
  // when it is not known.
  qint64 TimeMs(qint64 j) const
  {
    const quint32 t = chunk(j).times[slot(j)];
    return t == kUntimed ? kNoTime : qint64(t);
  }
  // Samples that have a receive time.
  qint64 TimedCount() const { return m_timed; }

  // The smallest and largest value of a channel over samples [a, b); false
  // when the channel has no value there.
  bool MinMax(int channel, qint64 a, qint64 b, int& lo, int& hi) const;
  // Minimum and maximum of every channel at once over [a, b), in one sweep.
  // Returns the channels that have a value in every sample of the range;
  // lo/hi are right for those channels only.
  quint32 MinMaxAll(qint64 a, qint64 b, int16_t* lo, int16_t* hi) const;
  // The first/last sample in [a, b) where the channel has a value, or -1.
  qint64 FirstValid(int channel, qint64 a, qint64 b) const;
  qint64 LastValid(int channel, qint64 a, qint64 b) const;

  // Asks the processor to fetch the samples of the 64-sample block around
  // sample j, which a minimum or maximum over a range ending there reads.
  void Prefetch(qint64 j) const
  {
    if (j < 0 || j >= m_count)
      return;
    const qint64 from = j / kBlock * kBlock;
    const Chunk& c = chunk(from);
    const char* v = reinterpret_cast<const char*>(c.values + slot(from) * kChannels);
    for (int k = 0; k < kBlock * kChannels * 2; k += 64)
      __builtin_prefetch(v + k);
    for (int k = 0; k < kBlock; k += 16)
      __builtin_prefetch(c.valid + slot(from) + k);
  }

  // Bytes held for the samples (the chunks' full size, without the blocks).
  size_t CapacityBytes() const;

private:
  static constexpr quint32 kUntimed = 0xFFFFFFFFu;
  struct Chunk
  {
    int16_t values[kChunk * kChannels];
    quint32 valid[kChunk];
    quint32 times[kChunk];
  };
  Chunk& chunk(qint64 j) const { return *m_chunks[size_t(j / kChunk)]; }
  static int slot(qint64 j) { return int(j % kChunk); }
  void newSample(qint64 receivedUs);
  // Calls row(from, to) for runs of single samples and node(level, index)
  // for blocks of the pyramid that together cover [a, b) exactly, from left
  // to right (backwards: from right to left) until one of them returns true.
  template <class RowFn, class NodeFn>
  void cover(qint64 a, qint64 b, bool backwards, RowFn row, NodeFn node) const;
  // The first (or, fromEnd, the last) sample in [a, b) with a value of channel; -1 for none.
  qint64 nearestValid(int channel, qint64 a, qint64 b, bool fromEnd) const;

  std::vector<std::unique_ptr<Chunk>> m_chunks;
  qint64 m_count = 0;
  qint64 m_firstX = 1;
  MinMaxPyramid m_blocks;
  qint64 m_timed = 0;
  qint64 m_originUs = kNoTime; // receive time of the first timed sample
};
