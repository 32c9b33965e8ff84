#pragma once
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <vector>

// The smallest and largest value of each of 32 channels over blocks of
// samples, in levels: level 0 holds one node per 64 samples, each level
// above one node per 8 nodes of the level below (512, 4096, ... samples).
// A range of any length is then covered by a few samples at its ends and at
// most 14 nodes per level, so the minimum and maximum of a whole recording
// on screen read a few kilobytes, not the recording.
//
// Every node is kept up to date as samples are written, the newest (still
// filling) node of each level included, so the nodes inside any range of
// written samples are right at once. A node takes 132 bytes: about two bytes
// per sample over all levels.
class MinMaxPyramid
{
public:
  static constexpr int kChannels = 32;
  static constexpr int kBlock = 64; // samples per node of level 0
  static constexpr int kFanOut = 8; // nodes of a level per node of the next
  static constexpr int kLevels = 8; // the top level's nodes span 64 * 8^7 samples
  static constexpr quint32 kAllValid = 0xFFFFFFFFu;

  struct Node
  {
    int16_t lo[kChannels];
    int16_t hi[kChannels];
    quint32 all; // channels with a value in every sample of the node so far
    bool Empty(int channel) const { return lo[channel] > hi[channel]; }
  };

  // Samples per node of a level.
  static constexpr qint64 Span(int level) { return qint64(kBlock) << (3 * level); }

  void Clear();
  // Sample j (the next one) begins, without any value yet.
  void Start(qint64 j);
  // The newest sample got the values v of the channels in set; valid is its
  // whole mask now.
  void Widen(const int16_t* v, quint32 set, quint32 valid);
  // The newest sample got a value for one channel.
  void Widen(int channel, int16_t value, quint32 valid);

  const Node& At(int level, qint64 index) const
  {
    return m_levels[size_t(level)].pages[size_t(index >> kPageBits)][index & (kPage - 1)];
  }

private:
  static constexpr int kPageBits = 9;
  static constexpr int kPage = 1 << kPageBits; // nodes per page (66 KiB); pages never move
  struct Level
  {
    std::vector<std::unique_ptr<Node[]>> pages;
    qint64 count = 0;
    Node* newest = nullptr;
    quint32 allBefore = kAllValid; // the newest node's mask before its newest sample
  };
  Level m_levels[kLevels];
};
