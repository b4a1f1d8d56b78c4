// Recording online matches for the game services, and the labels of the player's records.
#include "app/MatchRecords.hpp"

namespace kestrune::app {

namespace {
// A roll travels as text made of both keys, for example RANDOM_NO:4,FORCE:abc, which `hear` takes
// apart into the number 4 and the force abc. The force stays text throughout.
constexpr const char* randomKey = "RANDOM_NO:";
constexpr const char* forceKey = ",FORCE:";

platform::Label& label(platform::Scene& s, const std::string& name, platform::SceneObject* parent, float x,
                       float y, bool onLight) {
    auto& l = s.create<platform::Label>(name, parent);
    l.localPosition = {x, y, 0};
    l.width = 900;
    l.height = 70;
    l.style.look = platform::Style::Look::label;
    l.style.onLight = onLight;
    l.style.fit = true;
    return l;
}

// Zero takes the plural: 0 wins, 1 win, 2 wins.
std::string count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
} // namespace

std::string recordText(const platform::PlayerRecords::Tally& t) {
    return count(t.wins, "win", "wins") + " \u00b7 " + count(t.losses, "loss", "losses");
}

std::string headToHeadText(const platform::PlayerRecords::Tally& t, const std::string& opponent) {
    return "You " + std::to_string(t.wins) + " \u2013 " + std::to_string(t.losses) + " " + opponent;
}

MatchRecords::MatchRecords(platform::Engine& engine, scene::Game& game) : engine_(engine), game_(game) {
    GameController& gc = game.controller();
    platform::Scene& s = engine.scene;
    menu_ = &label(s, "textRecordInMenu", gc.screenMainMenu, 100, 480, false);
    searching_ = &label(s, "textHeadToHeadInSearching", gc.screenPlayerSearching, 0, 110, false);
    won_ = &label(s, "textHeadToHeadInWon", gc.screenWon, 0, 40, true);
    lose_ = &label(s, "textHeadToHeadInLose", gc.screenLose, 0, 40, true);
}

// Called whenever the mode becomes GAME_PLAY. Only a match in a connected room against a real
// opponent is recorded, but the state is cleared in any case so that nothing of an earlier match
// remains. A cell of -1 means that side has not been heard on the board yet.
void MatchRecords::begin() {
    const Myprofile& p = game_.session().profile;
    recording_ = p.isMultiplayerGame && !p.isFakePlayer && engine_.host.gameServices.isRoomConnected();
    match_ = {};
    arriving_.clear();
    myCell_ = theirCell_ = -1;
}

// Recording stops before the report, so the mode change that follows a won match does not report
// it a second time. Both flags are false when play was left before anyone reached cell 100.
void MatchRecords::end(bool won, bool wonByMe) {
    recording_ = false;
    match_.won = won;
    match_.wonByMe = wonByMe;
    engine_.host.gameServices.reportMatchEnd(match_);
}

// Builds the match from the order of events: a roll adds an entry, and the cell events after it
// fill in where it led. An opponent's roll is announced by a message beforehand, while the message
// for this side's roll follows it.
void MatchRecords::hear(const platform::Event& e) {
    if (const auto* mode = std::get_if<platform::ModeEvent>(&e)) {
        if (mode->mode == GameController::GAME_PLAY)
            begin();
        else if (recording_)
            end(false, false);
        return;
    }
    if (!recording_) return;
    if (const auto* roll = std::get_if<platform::RollEvent>(&e)) {
        const bool mine = roll->side == platform::Side::player;
        // The roll starts with the cell its side was last on, so one that moves nobody still has
        // the right cell.
        platform::MatchEnd::Roll r{mine, roll->number, {}, mine ? myCell_ : theirCell_};
        // The opponent's roll came as a message first; a roll given up on the way is skipped.
        while (!mine && !arriving_.empty()) {
            // With 3 and 5 waiting, a roll of 5 discards the 3 and takes the force of the 5. When
            // no number matches, the queue ends up empty and the roll keeps an empty force.
            const auto [number, force] = arriving_.front();
            arriving_.pop_front();
            if (number != roll->number) continue;
            r.force = force;
            break;
        }
        match_.rolls.push_back(std::move(r));
    } else if (const auto* cell = std::get_if<platform::CellEvent>(&e)) {
        const bool mine = cell->side == platform::Side::player;
        (mine ? myCell_ : theirCell_) = cell->cell;
        // A cell heard before any roll, or for the side that did not roll last, only updates that
        // side's position.
        if (match_.rolls.empty() || match_.rolls.back().mine != mine) return;
        // Later cells of the same roll overwrite earlier ones, so the last one heard stands.
        match_.rolls.back().cell = cell->cell;
        if (cell->cell == 100) end(true, mine);
    } else if (const auto* message = std::get_if<platform::MessageEvent>(&e)) {
        const std::string& text = *message->text;
        if (!message->reliable || text.rfind(randomKey, 0) != 0) return;
        const std::size_t at = text.find(forceKey);
        if (at == std::string::npos) return;
        const std::string force = text.substr(at + std::char_traits<char>::length(forceKey));
        if (message->sent) {
            // A roll of this side is sent after its dice are thrown.
            if (!match_.rolls.empty() && match_.rolls.back().mine) match_.rolls.back().force = force;
        } else {
            int number = 0;
            try {
                // stoi stops at the comma before the force. It throws when no digits come first or
                // the number does not fit an int, and such a message is ignored.
                number = std::stoi(text.substr(std::char_traits<char>::length(randomKey)));
            } catch (const std::exception&) {
                return;
            }
            // Queued in the order of arrival, which the matching of rolls above relies on.
            arriving_.emplace_back(number, force);
        }
    }
}

// Runs after every frame, so it compares with what was last shown and leaves early when nothing
// changed. Whatever else the labels come to depend on must join this comparison, or they will keep
// old text.
void MatchRecords::refresh() {
    const platform::GameServices& services = engine_.host.gameServices;
    const Myprofile& p = game_.session().profile;
    const bool room = services.isRoomConnected() && p.isMultiplayerGame && !p.isFakePlayer;
    const bool signedIn = services.isAuthenticated();
    if (services.recordsHeard() == heard_ && room == roomShown_ && signedIn == signedInShown_ &&
        p.opponentName == opponentShown_)
        return;
    heard_ = services.recordsHeard();
    signedInShown_ = signedIn;
    roomShown_ = room;
    opponentShown_ = p.opponentName;
    const auto records = services.records();
    menu_->text = records && signedIn ? recordText(records->overall) : std::string();
    // The head-to-head needs a room with a real opponent, that opponent's tally and a name;
    // otherwise the three labels are emptied, so no earlier opponent's score stays visible.
    const std::string h2h = room && records && records->opponent && !p.opponentName.empty()
                                ? headToHeadText(*records->opponent, p.opponentName)
                                : std::string();
    searching_->text = won_->text = lose_->text = h2h;
}

} // namespace kestrune::app
