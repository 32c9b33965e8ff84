/*
 * Stores samples of 32 channels in chunks, each sample with a validity mask and a time, and
 * answers minimum, maximum and nearest-value queries over half-open index ranges. newSample opens
 * a sample in both the chunk and the min/max pyramid; Append and SetLast then write values and
 * widen the pyramid to match. The queries share cover, which splits a range into loose samples and
 * whole pyramid nodes, so they are right only while chunks and pyramid agree. Only the newest
 * sample can still change.
 */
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
  // Named one by one, not an array, so that the compiler keeps them in
  // registers over a run of samples.
  __m128i lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3;
  // Starts with the limits reversed, so the first value replaces both and a channel that got none
  // ends with lo above hi, the same sign of emptiness as in a pyramid node.
  MinMax32()
  {
    lo0 = lo1 = lo2 = lo3 = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
    hi0 = hi1 = hi2 = hi3 = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
  }
  // Eight channels from number 8 * i on: i = 2 loads channels 16 to 23. The load is unaligned, so
  // p needs no 16-byte boundary.
  static __m128i at(const int16_t* p, int i)
  {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i));
  }
  // Takes separate rows for low and high so that a pyramid node fits; a single sample is passed as
  // both.
  void add(const int16_t* l, const int16_t* h)
  {
    lo0 = _mm_min_epi16(lo0, at(l, 0));
    lo1 = _mm_min_epi16(lo1, at(l, 1));
    lo2 = _mm_min_epi16(lo2, at(l, 2));
    lo3 = _mm_min_epi16(lo3, at(l, 3));
    hi0 = _mm_max_epi16(hi0, at(h, 0));
    hi1 = _mm_max_epi16(hi1, at(h, 1));
    hi2 = _mm_max_epi16(hi2, at(h, 2));
    hi3 = _mm_max_epi16(hi3, at(h, 3));
  }
  void get(int16_t* l, int16_t* h) const
  {
    const __m128i los[4] = {lo0, lo1, lo2, lo3}, his[4] = {hi0, hi1, hi2, hi3};
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l + 8 * i), los[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 8 * i), his[i]);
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
  m_blocks.Clear();
  m_count = 0;
  m_firstX = firstX;
  m_timed = 0;
  // Without an origin, the next timed sample becomes time 0 again.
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
  // A new chunk's memory is uninitialised and SetLast only adds bits, so the mask has to start at
  // 0.
  c.valid[s] = 0;
  // Opens the pyramid's nodes under the index of this sample, so it comes before the count goes up
  // and before any Widen.
  m_blocks.Start(m_count);
  c.times[s] = kUntimed;
  if (receivedUs != kNoTime) {
    if (m_originUs == kNoTime)
      m_originUs = receivedUs;
    // Milliseconds after the first sample, rounded down; a clock that went
    // back counts as no time passed, one beyond 49 days holds there.
    const qint64 ms = std::max<qint64>(receivedUs - m_originUs, 0) / 1000;
    // The cap stays one below kUntimed, which marks a sample without a time. With the origin at
    // 1000000 us, a sample received at 3500900 us gets 2500 ms.
    c.times[s] = quint32(std::min<qint64>(ms, kUntimed - 1));
    ++m_timed;
  }
  ++m_count;
}

void SampleStore::AppendEmpty(qint64 receivedUs)
{
  newSample(receivedUs);
  Chunk& c = *m_chunks.back();
  // The zeros are placeholders: no valid bit is set for them and they do not widen the pyramid.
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
  // Comes after the bit is set, as the pyramid works out its every-sample-valid mask from the
  // sample's whole mask.
  m_blocks.Widen(channel, value, c.valid[s]);
}

void SampleStore::Append(const int16_t* values, quint32 valid, qint64 receivedUs)
{
  newSample(receivedUs);
  Chunk& c = *m_chunks.back();
  const int s = slot(m_count - 1);
  int16_t* v = c.values + s * kChannels;
  std::copy_n(values, kChannels, v);
  c.valid[s] = valid;
  m_blocks.Widen(v, valid, valid);
}

template <class RowFn, class NodeFn>
void SampleStore::cover(qint64 a, qint64 b, bool backwards, RowFn row, NodeFn node) const
{
  // Hands the range, cut to the written samples, to row and node in pieces that do not overlap, in
  // rising order or, backwards, in falling order. A callback that returns true ends the walk,
  // which is how a search stops at its first hit. Within a row piece the callback picks the
  // direction itself.
  constexpr int kLevels = MinMaxPyramid::kLevels, kFan = MinMaxPyramid::kFanOut;
  a = std::max<qint64>(a, 0);
  b = std::min(b, m_count);
  if (a >= b)
    return;
  // The start is rounded up and the end down to whole blocks, so the nodes used lie inside the
  // range and are completely filled. For [10, 70) both give 1: no whole block fits, and the
  // samples are read singly.
  qint64 p = (a + kBlock - 1) / kBlock, q = b / kBlock;
  if (p >= q) {
    row(a, b);
    return;
  }
  // Samples [a, p * 64) and [q * 64, b) one by one; in between at each level
  // the nodes up to the first boundary of the level above and from its last
  // one, and on the top level used all that is left.
  const qint64 headRows = p * kBlock, tailRows = q * kBlock;
  qint64 head[kLevels][2], tail[kLevels][2];
  int top = 0;
  // For [100, 2000) p is 2 and q is 31. Level 0 takes nodes 2 to 7 as head and 24 to 30 as tail,
  // level 1 takes nodes 1 and 2 for samples 512 to 1535, and samples 100 to 127 and 1984 to 1999
  // are left as rows.
  for (;; ++top) {
    const qint64 up = (p + kFan - 1) / kFan, down = q / kFan;
    // When no whole node of the next level fits between the two ends, the rest stays on this level
    // as head; tail[top] is not set, so the tail loops leave it out.
    if (top == kLevels - 1 || up >= down) {
      head[top][0] = p;
      head[top][1] = q;
      break;
    }
    head[top][0] = p;
    head[top][1] = up * kFan;
    tail[top][0] = down * kFan;
    tail[top][1] = q;
    p = up;
    q = down;
  }
  if (!backwards) {
    // This piece is empty when a lies on a block boundary, so row must accept an empty range.
    if (row(a, headRows))
      return;
    for (int l = 0; l <= top; ++l)
      for (qint64 i = head[l][0]; i < head[l][1]; ++i)
        if (node(l, i))
          return;
    // The heads climbed to the widest nodes in the middle; the tails come down again, which keeps
    // the samples in rising order.
    for (int l = top - 1; l >= 0; --l)
      for (qint64 i = tail[l][0]; i < tail[l][1]; ++i)
        if (node(l, i))
          return;
    row(tailRows, b);
    return;
  }
  if (row(tailRows, b))
    return;
  for (int l = 0; l < top; ++l)
    for (qint64 i = tail[l][1] - 1; i >= tail[l][0]; --i)
      if (node(l, i))
        return;
  for (int l = top; l >= 0; --l)
    for (qint64 i = head[l][1] - 1; i >= head[l][0]; --i)
      if (node(l, i))
        return;
  row(a, headRows);
}

bool SampleStore::MinMax(int channel, qint64 a, qint64 b, int& lo, int& hi) const
{
  // The limits of int lie outside the 16-bit values, so mn stays above mx only if no value was
  // found; lo and hi are then left untouched.
  int mn = std::numeric_limits<int>::max();
  int mx = std::numeric_limits<int>::min();
  const quint32 bit = 1u << channel;
  cover(
      a, b, false,
      [&](qint64 from, qint64 to) {
        for (qint64 j = from; j < to; ++j) {
          const Chunk& c = chunk(j);
          const int s = slot(j);
          if (c.valid[s] & bit) {
            const int v = c.values[s * kChannels + channel];
            mn = std::min(mn, v);
            mx = std::max(mx, v);
          }
        }
        return false;
      },
      [&](int level, qint64 i) {
        const MinMaxPyramid::Node& n = m_blocks.At(level, i);
        if (!n.Empty(channel)) {
          mn = std::min<int>(mn, n.lo[channel]);
          mx = std::max<int>(mx, n.hi[channel]);
        }
        return false;
      });
  if (mn > mx)
    return false;
  lo = mn;
  hi = mx;
  return true;
}

quint32 SampleStore::MinMaxAll(qint64 a, qint64 b, int16_t* lo, int16_t* hi) const
{
  // lo and hi are meaningful only for channels whose bit is set in the result, those with a value
  // in every sample of the range. The row loop adds the stored numbers without looking at the
  // mask, so a placeholder can enter the limits of the others. An empty range returns 0.
  static_assert(kChannels == 32);
  MinMax32 acc;
  quint32 all = std::max<qint64>(a, 0) < std::min(b, m_count) ? kAllValid : 0;
  cover(
      a, b, false,
      [&](qint64 from, qint64 to) {
        // Held in registers over the run, the samples read chunk by chunk.
        MinMax32 run = acc;
        quint32 mask = all;
        while (from < to) {
          const Chunk& c = chunk(from);
          const int s = slot(from);
          // Chunks are separate allocations, so a run ends at the chunk's last sample and v is
          // looked up anew.
          const int n = int(std::min<qint64>(to - from, kChunk - s));
          const int16_t* v = c.values + s * kChannels;
          for (int k = 0; k < n; ++k, v += kChannels) {
            mask &= c.valid[s + k];
            run.add(v, v);
          }
          from += n;
        }
        acc = run;
        all = mask;
        return false;
      },
      [&](int level, qint64 i) {
        const MinMaxPyramid::Node& n = m_blocks.At(level, i);
        all &= n.all;
        acc.add(n.lo, n.hi);
        return false;
      });
  acc.get(lo, hi);
  return all;
}

namespace {
// The first (last) sample of a node that has a value for the channel; the
// node has one. Its children lie inside the written samples as it does.
template <class Valid>
qint64 descend(const MinMaxPyramid& blocks, int level, qint64 i, int channel, bool last, Valid valid)
{
  constexpr int kFan = MinMaxPyramid::kFanOut;
  for (; level > 0; --level) {
    // Node 3 has the children 24 to 31; a search for the last value tries 31 first. Values widen
    // all levels together, so a node with a value has a child with one.
    for (int k = 0; k < kFan; ++k) {
      const qint64 child = i * kFan + (last ? kFan - 1 - k : k);
      if (!blocks.At(level - 1, child).Empty(channel)) {
        i = child;
        break;
      }
    }
  }
  const qint64 from = i * MinMaxPyramid::kBlock;
  for (int k = 0; k < MinMaxPyramid::kBlock; ++k) {
    const qint64 j = last ? from + MinMaxPyramid::kBlock - 1 - k : from + k;
    if (valid(j))
      return j;
  }
  // Not reached as long as the starting node has a value for the channel.
  return -1;
}
} // namespace

qint64 SampleStore::FirstValid(int channel, qint64 a, qint64 b) const
{
  return nearestValid(channel, a, b, false);
}

qint64 SampleStore::LastValid(int channel, qint64 a, qint64 b) const
{
  return nearestValid(channel, a, b, true);
}

qint64 SampleStore::nearestValid(int channel, qint64 a, qint64 b, bool fromEnd) const
{
  const quint32 bit = 1u << channel;
  const auto valid = [&](qint64 j) { return bool(ValidMask(j) & bit); };
  // Empty nodes are skipped whole. Since cover walks in the direction of the search, the first
  // node that is not empty holds the answer, and descend must be given the same direction. The
  // result is -1 when the range has no value.
  qint64 found = -1;
  cover(
      a, b, fromEnd,
      [&](qint64 from, qint64 to) {
        for (qint64 k = 0; k < to - from; ++k) {
          const qint64 j = fromEnd ? to - 1 - k : from + k;
          if (valid(j)) {
            found = j;
            return true;
          }
        }
        return false;
      },
      [&](int level, qint64 i) {
        if (m_blocks.At(level, i).Empty(channel))
          return false;
        found = descend(m_blocks, level, i, channel, fromEnd, valid);
        return true;
      });
  return found;
}

size_t SampleStore::CapacityBytes() const
{
  // Counts chunks at full size, the partly filled last one too, but not the pyramid.
  return m_chunks.size() * sizeof(Chunk);
}
