// The fixed names of the fake opponent and the profile's reset.
#include "core/Myprofile.hpp"

namespace kestrune {

// Holds the fixed list of opponent names and puts the shared static profile back to its starting
// values. The array's size is part of its type, so the header must change with the list.
const std::array<const char*, 34> Myprofile::fakePlayerNames = {
    "Aarav",  "Bianca", "Caspian", "Dalia", "Emeka",   "Farida", "Gustav", "Hana",    "Ilario",
    "Jasmin", "Kofi",   "Leonie",  "Mateo", "Nadia",   "Oskar",  "Priya",  "Quentin", "Rosa",
    "Sanjay", "Talia",  "Umar",    "Vera",  "Wanjiru", "Xavier", "Yuki",   "Zofia",   "Anouk",
    "Bram",   "Chiara", "Dmitri",  "Elif",  "Florin",  "Greta",  "Hamid"};

// The values repeat the initialisers in the header; a change to one must be made in both.
void Myprofile::resetStatics() {
    imageTexture2D.reset();
    opponentImageTexture2D.reset();
    userID.clear();
    userName.clear();
    YOUR_TEAM = -1;
    MY_TEAM = -1;
    TEAM_A = 0;
    TEAM_B = 1;
    isMultiplayerGame = false;
    isFakePlayer = false;
    isQuickPlay = false;
    opponentImageUrl.clear();
    opponentName.clear();
    fakeTimer = 15;
}

} // namespace kestrune
