#include "debug/SampleStore.h"

#include <algorithm>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Running minimum and maximum of 32 channels side by side: with SSE2 eight
// channels per instruction.
struct MinMax32
{
#if defined(__SSE2__)
  __m128i lo[4], hi[4];
  MinMax32()
  {
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
      hi[i] = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
    }
  }
  void add(const int16_t* l, const int16_t* h)
  {
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm_min_epi16(lo[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 8 * i)));
      hi[i] = _mm_max_epi16(hi[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8 * i)));
    }
  }
  void get(int16_t* l, int16_t* h) const
  {
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l + 8 * i), lo[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 8 * i), hi[i]);
    }
  }
#else
  int16_t lo[32], hi[32];
  MinMax32()
  {
    std::fill_n(lo, 32, std::numeric_limits<int16_t>::max());
    std::fill_n(hi, 32, std::numeric_limits<int16_t>::min());
  }
  void add(const int16_t* l, const int16_t* h)
  {
    for (int i = 0; i < 32; ++i) {
      lo[i] = std::min(lo[i], l[i]);
      hi[i] = std::max(hi[i], h[i]);
    }
  }
  void get(int16_t* l, int16_t* h) const
  {
    std::copy_n(lo, 32, l);
    std::copy_n(hi, 32, h);
  }
#endif
};

} // namespace

SampleStore::SampleStore() = default;
SampleStore::~SampleStore() = default;

void SampleStore::Clear(qint64 firstX)
{
  m_chunks.clear();
  m_count = 0;
  m_firstX = firstX;
  m_timed = 0;
  m_originUs = kNoTime;
}

void SampleStore::newSample(qint64 receivedUs)
{
  if (m_count % kChunk == 0) {
    // Default-initialised on purpose: the pages become resident only as the
    // samples fill them.
    m_chunks.emplace_back(new Chunk);
  }
  Chunk& c = *m_chunks.back();
  const int s = slot(m_count);
  if (s % kBlock == 0) {
    const int b = s / kBlock * kChannels;
    std::fill_n(c.blockMin + b, kChannels, std::numeric_limits<int16_t>::max());
    std::fill_n(c.blockMax + b, kChannels, std::numeric_limits<int16_t>::min());
    m_allBefore = kAllValid;
  } else {
    m_allBefore = c.blockAll[s / kBlock];
  }
  c.valid[s] = 0;
  c.blockAll[s / kBlock] = 0;
  c.times[s] = kUntimed;
  if (receivedUs != kNoTime) {
    if (m_originUs == kNoTime)
      m_originUs = receivedUs;
    // Milliseconds after the first sample, rounded down; a clock that went
    // back counts as no time passed, one beyond 49 days holds there.
    const qint64 ms = std::max<qint64>(receivedUs - m_originUs, 0) / 1000;
    c.times[s] = quint32(std::min<qint64>(ms, kUntimed - 1));
    ++m_timed;
  }
  ++m_count;
}

void SampleStore::AppendEmpty(qint64 receivedUs)
{
  newSample(receivedUs);
  Chunk& c = *m_chunks.back();
  std::fill_n(c.values + slot(m_count - 1) * kChannels, kChannels, int16_t(0));
}

void SampleStore::SetLast(int channel, int16_t value)
{
  if (m_count == 0 || channel < 0 || channel >= kChannels)
    return;
  Chunk& c = *m_chunks.back();
  const int s = slot(m_count - 1);
  c.values[s * kChannels + channel] = value;
  c.valid[s] |= 1u << channel;
  c.blockAll[s / kBlock] = m_allBefore & c.valid[s];
  // Minimum and maximum of the block only ever widen: a value set twice
  // keeps the first in the block's range, which at worst draws the column
  // one value taller. Samples are filled once each.
  const int b = s / kBlock * kChannels + channel;
  c.blockMin[b] = std::min(c.blockMin[b], value);
  c.blockMax[b] = std::max(c.blockMax[b], value);
}

void SampleStore::Append(const int16_t* values, quint32 valid, qint64 receivedUs)
{
  newSample(receivedUs);
  Chunk& c = *m_chunks.back();
  const int s = slot(m_count - 1);
  int16_t* v = c.values + s * kChannels;
  std::copy_n(values, kChannels, v);
  c.valid[s] = valid;
  c.blockAll[s / kBlock] = m_allBefore & valid;
  int16_t* lo = c.blockMin + s / kBlock * kChannels;
  int16_t* hi = c.blockMax + s / kBlock * kChannels;
  if (valid == kAllValid) {
    for (int i = 0; i < kChannels; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
    return;
  }
  for (int i = 0; i < kChannels; ++i) {
    if (valid & (1u << i)) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  }
}

bool SampleStore::blockEmpty(int channel, qint64 block) const
{
  const qint64 j = block * kBlock;
  const Chunk& c = chunk(j);
  const int b = slot(j) / kBlock * kChannels + channel;
  return c.blockMin[b] > c.blockMax[b];
}

bool SampleStore::MinMax(int channel, qint64 a, qint64 b, int& lo, int& hi) const
{
  a = std::max<qint64>(a, 0);
  b = std::min(b, m_count);
  int mn = std::numeric_limits<int>::max();
  int mx = std::numeric_limits<int>::min();
  const quint32 bit = 1u << channel;
  auto scan = [&](qint64 from, qint64 to) {
    for (qint64 j = from; j < to; ++j) {
      const Chunk& c = chunk(j);
      const int s = slot(j);
      if (c.valid[s] & bit) {
        const int v = c.values[s * kChannels + channel];
        mn = std::min(mn, v);
        mx = std::max(mx, v);
      }
    }
  };
  if (a >= b)
    return false;
  const qint64 firstFull = (a + kBlock - 1) / kBlock;
  const qint64 endFull = b / kBlock;
  if (firstFull >= endFull) {
    scan(a, b);
  } else {
    scan(a, firstFull * kBlock);
    for (qint64 blk = firstFull; blk < endFull; ++blk) {
      const qint64 j = blk * kBlock;
      const Chunk& c = chunk(j);
      const int i = slot(j) / kBlock * kChannels + channel;
      if (c.blockMin[i] <= c.blockMax[i]) {
        mn = std::min<int>(mn, c.blockMin[i]);
        mx = std::max<int>(mx, c.blockMax[i]);
      }
    }
    scan(endFull * kBlock, b);
  }
  if (mn > mx)
    return false;
  lo = mn;
  hi = mx;
  return true;
}

quint32 SampleStore::MinMaxAll(qint64 a, qint64 b, int16_t* lo, int16_t* hi) const
{
  static_assert(kChannels == 32);
  a = std::max<qint64>(a, 0);
  b = std::min(b, m_count);
  MinMax32 acc;
  quint32 all = kAllValid;
  auto rows = [&](qint64 from, qint64 to) {
    for (qint64 j = from; j < to; ++j) {
      const Chunk& c = chunk(j);
      const int s = slot(j);
      const int16_t* v = c.values + s * kChannels;
      all &= c.valid[s];
      acc.add(v, v);
    }
  };
  if (a >= b) {
    acc.get(lo, hi);
    return 0;
  }
  const qint64 firstFull = (a + kBlock - 1) / kBlock;
  const qint64 endFull = b / kBlock;
  if (firstFull >= endFull) {
    rows(a, b);
  } else {
    rows(a, firstFull * kBlock);
    for (qint64 blk = firstFull; blk < endFull; ++blk) {
      const qint64 j = blk * kBlock;
      const Chunk& c = chunk(j);
      const int at = slot(j) / kBlock;
      all &= c.blockAll[at];
      acc.add(c.blockMin + at * kChannels, c.blockMax + at * kChannels);
    }
    rows(endFull * kBlock, b);
  }
  acc.get(lo, hi);
  return all;
}

qint64 SampleStore::FirstValid(int channel, qint64 a, qint64 b) const
{
  a = std::max<qint64>(a, 0);
  b = std::min(b, m_count);
  const quint32 bit = 1u << channel;
  qint64 j = a;
  while (j < b) {
    // Whole blocks without a value are stepped over at once.
    if (j % kBlock == 0 && j + kBlock <= b && blockEmpty(channel, j / kBlock)) {
      j += kBlock;
      continue;
    }
    if (ValidMask(j) & bit)
      return j;
    ++j;
  }
  return -1;
}

qint64 SampleStore::LastValid(int channel, qint64 a, qint64 b) const
{
  a = std::max<qint64>(a, 0);
  b = std::min(b, m_count);
  const quint32 bit = 1u << channel;
  qint64 j = b - 1;
  while (j >= a) {
    if ((j + 1) % kBlock == 0 && j + 1 - kBlock >= a && blockEmpty(channel, j / kBlock)) {
      j -= kBlock;
      continue;
    }
    if (ValidMask(j) & bit)
      return j;
    --j;
  }
  return -1;
}

size_t SampleStore::CapacityBytes() const
{
  return m_chunks.size() * sizeof(Chunk);
}
