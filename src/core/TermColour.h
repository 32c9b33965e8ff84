#pragma once
#include <cstdint>

// Status-line colours of the terminal; the terminal widget knows their RGB.
enum class TermColour : uint8_t { White, Green, Yellow, LightRed };
namespace term {
inline constexpr TermColour kWhite = TermColour::White;
inline constexpr TermColour kGreen = TermColour::Green;
inline constexpr TermColour kYellow = TermColour::Yellow;
inline constexpr TermColour kLightRed = TermColour::LightRed;
} // namespace term
