#include "debug/MinMaxPyramid.h"

#include <algorithm>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void MinMaxPyramid::Clear()
{
  for (Level& l : m_levels)
    l = Level{};
}

void MinMaxPyramid::Start(qint64 j)
{
  for (int level = 0; level < kLevels; ++level) {
    Level& l = m_levels[level];
    if (j % Span(level) == 0) {
      if (l.count % kPage == 0)
        // Default-initialised: a page becomes resident as its nodes fill.
        l.pages.emplace_back(new Node[kPage]);
      Node& n = l.pages.back()[l.count % kPage];
      std::fill_n(n.lo, kChannels, std::numeric_limits<int16_t>::max());
      std::fill_n(n.hi, kChannels, std::numeric_limits<int16_t>::min());
      l.newest = &n;
      l.allBefore = kAllValid;
      ++l.count;
    } else {
      l.allBefore = l.newest->all;
    }
    l.newest->all = 0;
  }
}

void MinMaxPyramid::Widen(const int16_t* v, quint32 set, quint32 valid)
{
  for (Level& l : m_levels) {
    Node& n = *l.newest;
    n.all = l.allBefore & valid;
    if (set == kAllValid) {
#if defined(__SSE2__)
      for (int i = 0; i < kChannels; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        auto* lo = reinterpret_cast<__m128i*>(n.lo + i);
        auto* hi = reinterpret_cast<__m128i*>(n.hi + i);
        _mm_storeu_si128(lo, _mm_min_epi16(_mm_loadu_si128(lo), x));
        _mm_storeu_si128(hi, _mm_max_epi16(_mm_loadu_si128(hi), x));
      }
#else
      for (int i = 0; i < kChannels; ++i) {
        n.lo[i] = std::min(n.lo[i], v[i]);
        n.hi[i] = std::max(n.hi[i], v[i]);
      }
#endif
      continue;
    }
    for (int i = 0; i < kChannels; ++i)
      if (set & (1u << i)) {
        n.lo[i] = std::min(n.lo[i], v[i]);
        n.hi[i] = std::max(n.hi[i], v[i]);
      }
  }
}

void MinMaxPyramid::Widen(int channel, int16_t value, quint32 valid)
{
  // Minimum and maximum only ever widen: a value set twice keeps the first
  // in the node's range, which at worst draws the column one value taller.
  // Samples are filled once each.
  for (Level& l : m_levels) {
    Node& n = *l.newest;
    n.all = l.allBefore & valid;
    n.lo[channel] = std::min(n.lo[channel], value);
    n.hi[channel] = std::max(n.hi[channel], value);
  }
}
