// The timings of a match, in seconds: the die's flight, a coin's steps and jumps, and the delayed calls of
// the change of turn and of the phone's rolls. The game plays by them and the board statistics count them.
#pragma once

namespace kestrune::pace {

inline constexpr float dieFlight = 1.0f;     // the die's flight from the throw to the landing
inline constexpr float stepTween = 0.5f;     // a coin's step to the next cell (and its entry onto cell 1)
inline constexpr float stepDelay = 0.2f;     // before each step starts
inline constexpr float jumpTween = 1.7f;     // a slide down a snake or a climb up a ladder
inline constexpr double turnAfterMove = 1.0; // a coin at rest to the change of turn
inline constexpr double turnAfterOvershoot = 2.0; // a roll that would pass 100 to the change of turn
inline constexpr double turnWhileOff = 3.0;       // a roll that does not bring the coin on, to the change
inline constexpr double phoneRoll = 2.0;          // a change of turn to the phone's next roll
inline constexpr double firstPhoneRoll = 3.0;     // the match's start to the phone's first roll

} // namespace kestrune::pace
