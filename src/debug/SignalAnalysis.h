#pragma once
#include "debug/SampleStore.h"

#include <QList>
#include <vector>

// Statistics and the spectrum of one channel of a recording, over the
// samples [first, end) of its store.
//
// The effective sample rate comes from the receive times: the samples with a
// value and a time, less one, over the time from the first to the last of
// them. A recording without receive times (a CSV file written before the
// times were) has no rate; its spectrum is then in cycles per sample.
namespace analysis {

struct ChannelStats
{
  qint64 count = 0; // samples with a value
  int min = 0, max = 0;
  double mean = 0, rms = 0;
  double rateHz = -1; // -1: not known
};
ChannelStats Stats(const SampleStore& store, int channel, qint64 first, qint64 end);
inline ChannelStats Stats(const SampleStore& store, int channel)
{
  return Stats(store, channel, 0, store.Count());
}

// The samples of every channel over [first, end), by their receive times; -1 when unknown.
double EffectiveRate(const SampleStore& store, qint64 first, qint64 end);

// The one-sided amplitude spectrum: a sine of amplitude A shows as a peak of
// height A at its frequency. The values, less their mean, are weighted with a
// Hann window; a gap takes the value before it (the first value, at the
// start). At most kMaxPoints samples are taken, from the start of the range.
struct Spectrum
{
  static constexpr qint64 kMaxPoints = qint64(1) << 21;
  double rateHz = -1;           // the rate the frequencies are in; -1: cycles per sample
  double binWidth = 0;          // Hz (or cycles per sample) between two points
  std::vector<float> amplitude; // index k: frequency k * binWidth, from 0 up to half the rate
  qint64 samples = 0;           // samples taken
  double Frequency(double bin) const { return bin * binWidth; }
};
// rateHz: the rate to put the frequencies in (normally EffectiveRate); -1
// gives cycles per sample. Fewer than four samples with a value: an empty spectrum.
Spectrum ChannelSpectrum(const SampleStore& store, int channel, qint64 first, qint64 end, double rateHz);

struct Peak
{
  double frequency = 0; // between the points, where the peak's top lies
  double amplitude = 0;
};
// The strongest peaks above zero frequency, strongest first; none below a
// twentieth of the strongest.
QList<Peak> DominantFrequencies(const Spectrum& spectrum, int count = 3);

} // namespace analysis
