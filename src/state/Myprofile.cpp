// The fixed names of the fake opponent.
#include "state/Myprofile.hpp"

namespace kestrune {

// Defines the one table that every Myprofile shares. The count 34 stands here and in the header,
// and an entry left out would be a null pointer.
const std::array<const char*, 34> Myprofile::fakePlayerNames = {
    "Aarav",  "Bianca", "Caspian", "Dalia", "Emeka",   "Farida", "Gustav", "Hana",    "Ilario",
    "Jasmin", "Kofi",   "Leonie",  "Mateo", "Nadia",   "Oskar",  "Priya",  "Quentin", "Rosa",
    "Sanjay", "Talia",  "Umar",    "Vera",  "Wanjiru", "Xavier", "Yuki",   "Zofia",   "Anouk",
    "Bram",   "Chiara", "Dmitri",  "Elif",  "Florin",  "Greta",  "Hamid"};

} // namespace kestrune
