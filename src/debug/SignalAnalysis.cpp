#include "debug/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <kiss_fftr.h>
#include <limits>
#include <memory>
#include <numbers>

namespace analysis {

ChannelStats Stats(const SampleStore& store, int channel, qint64 first, qint64 end)
{
  ChannelStats s;
  first = std::max<qint64>(first, 0);
  end = std::min(end, store.Count());
  double sum = 0, squares = 0;
  int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
  qint64 firstMs = -1, lastMs = -1, timed = 0;
  for (qint64 j = first; j < end; ++j) {
    if (!store.Valid(j, channel))
      continue;
    const int v = store.Value(j, channel);
    ++s.count;
    sum += v;
    squares += double(v) * v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    const qint64 t = store.TimeMs(j);
    if (t != SampleStore::kNoTime) {
      if (firstMs < 0)
        firstMs = t;
      lastMs = t;
      ++timed;
    }
  }
  if (s.count == 0)
    return s;
  s.min = lo;
  s.max = hi;
  s.mean = sum / double(s.count);
  s.rms = std::sqrt(squares / double(s.count));
  if (timed >= 2 && lastMs > firstMs)
    s.rateHz = double(timed - 1) * 1000.0 / double(lastMs - firstMs);
  return s;
}

double EffectiveRate(const SampleStore& store, qint64 first, qint64 end)
{
  first = std::max<qint64>(first, 0);
  end = std::min(end, store.Count());
  qint64 a = -1, b = -1, n = 0;
  for (qint64 j = first; j < end; ++j) {
    const qint64 t = store.TimeMs(j);
    if (t == SampleStore::kNoTime)
      continue;
    if (a < 0)
      a = t;
    b = t;
    ++n;
  }
  return n >= 2 && b > a ? double(n - 1) * 1000.0 / double(b - a) : -1;
}

Spectrum ChannelSpectrum(const SampleStore& store, int channel, qint64 first, qint64 end, double rateHz)
{
  Spectrum out;
  out.rateHz = rateHz > 0 ? rateHz : -1;
  first = std::max<qint64>(first, 0);
  end = std::min({end, store.Count(), first + Spectrum::kMaxPoints});
  // The values with the gaps held at the value before them.
  std::vector<float> x;
  x.reserve(size_t(std::max<qint64>(end - first, 0)));
  qint64 firstValid = -1;
  for (qint64 j = first; j < end && firstValid < 0; ++j)
    if (store.Valid(j, channel))
      firstValid = j;
  if (firstValid < 0)
    return out;
  float held = store.Value(firstValid, channel);
  qint64 valid = 0;
  double sum = 0;
  for (qint64 j = first; j < end; ++j) {
    if (store.Valid(j, channel)) {
      held = store.Value(j, channel);
      ++valid;
    }
    x.push_back(held);
    sum += held;
  }
  if (valid < 4)
    return out;
  // The real transform wants an even length: the last sample of an odd
  // number is left out.
  if (x.size() % 2)
    x.pop_back();
  const size_t n = x.size();
  const double mean = sum / double(end - first);
  double windowSum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
    windowSum += w;
    x[i] = float((x[i] - mean) * w);
  }
  // Lengths with large prime factors are slow: padded with zeros to the
  // next length the transform does quickly.
  const int nfft = kiss_fftr_next_fast_size_real(int(n));
  x.resize(size_t(nfft), 0.0f);
  const std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, decltype(&kiss_fftr_free)> cfg(
      kiss_fftr_alloc(nfft, 0, nullptr, nullptr), &kiss_fftr_free);
  if (!cfg)
    return out;
  std::vector<kiss_fft_cpx> bins(size_t(nfft / 2 + 1));
  kiss_fftr(cfg.get(), x.data(), bins.data());
  out.samples = qint64(n);
  out.binWidth = (rateHz > 0 ? rateHz : 1.0) / double(nfft);
  out.amplitude.resize(bins.size());
  const double scale = windowSum > 0 ? 2.0 / windowSum : 0;
  for (size_t k = 0; k < bins.size(); ++k)
    out.amplitude[k] = float(std::hypot(double(bins[k].r), double(bins[k].i)) * scale);
  if (!out.amplitude.empty())
    out.amplitude[0] /= 2; // the zero frequency has no mirror
  return out;
}

QList<Peak> DominantFrequencies(const Spectrum& spectrum, int count)
{
  const std::vector<float>& a = spectrum.amplitude;
  QList<Peak> peaks;
  if (a.size() < 3)
    return peaks;
  // Local maxima above zero frequency; the window's main lobe is four bins
  // wide, so a peak's own flanks are no peaks of their own.
  for (size_t k = 1; k + 1 < a.size(); ++k) {
    if (!(a[k] > a[k - 1] && a[k] >= a[k + 1]) || a[k] <= 0)
      continue;
    // The top between the points: a parabola through the logarithms of the
    // three amplitudes (exact for a Gaussian, close for the Hann window).
    const double l = std::log(std::max(double(a[k - 1]), 1e-12));
    const double c = std::log(double(a[k]));
    const double r = std::log(std::max(double(a[k + 1]), 1e-12));
    const double d = l - 2 * c + r;
    const double delta = d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    peaks.append({spectrum.Frequency(double(k) + delta), double(a[k])});
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const Peak& x, const Peak& y) { return x.amplitude > y.amplitude; });
  if (peaks.isEmpty())
    return peaks;
  const double floor = peaks.first().amplitude / 20;
  QList<Peak> out;
  for (const Peak& p : peaks) {
    if (out.size() >= count || p.amplitude < floor)
      break;
    out.append(p);
  }
  return out;
}

} // namespace analysis
