#pragma once
#include <cstdint>

// The address of a board on the link, as frames carry it: the flight
// controller (Pilotra) is 1, the navigation board (Routra) 2 and the compass
// board (Polaro) 3. A request to 0 is answered by whichever board the line
// ends at. 255 is no board: what the receive path holds before any board
// has answered and after the line was switched to another board. The debug
// window's target may be any number up to 26 (the motor controllers answer
// on theirs), so the type holds every byte; the boards have names.
class BoardAddr
{
public:
  static const BoardAddr Attached;
  static const BoardAddr Pilotra;
  static const BoardAddr Routra;
  static const BoardAddr Polaro;
  static const BoardAddr None;
  // The highest address a board may have.
  static constexpr uint8_t kHighest = 26;

  constexpr BoardAddr() = default;
  constexpr explicit BoardAddr(uint8_t value) : m_value(value) {}

  constexpr uint8_t value() const { return m_value; }

  friend constexpr bool operator==(BoardAddr a, BoardAddr b) = default;

private:
  uint8_t m_value = 255;
};

inline constexpr BoardAddr BoardAddr::Attached{0};
inline constexpr BoardAddr BoardAddr::Pilotra{1};
inline constexpr BoardAddr BoardAddr::Routra{2};
inline constexpr BoardAddr BoardAddr::Polaro{3};
inline constexpr BoardAddr BoardAddr::None{};
