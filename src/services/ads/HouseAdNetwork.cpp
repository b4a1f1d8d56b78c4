// The house-ad network's loads, showings and reports.
#include "services/ads/HouseAdNetwork.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kestrune::services::ads {

using platform::AdListener;

// Throws std::invalid_argument for the first setting out of range, naming it and its value. The
// draws, delays and creative picks elsewhere rely on these ranges and do not check them again.
void HouseAdSettings::check() const {
    auto fail = [](const char* name, const char* range, double v) {
        std::ostringstream out;
        out << "house ads: " << name << " must be " << range << ", not " << v;
        throw std::invalid_argument(out.str());
    };
    const std::pair<const char*, double> seconds[] = {{"initialiseSeconds", initialiseSeconds},
                                                      {"loadSeconds", loadSeconds},
                                                      {"expirySeconds", expirySeconds},
                                                      {"interstitialSeconds", interstitialSeconds},
                                                      {"videoSeconds", videoSeconds}};
    for (const auto& [name, v] : seconds)
        if (!std::isfinite(v) || v < 0) fail(name, "a number of seconds, 0 or more", v);
    const std::pair<const char*, double> rates[] = {{"fillRate", fillRate},
                                                    {"playFailureRate", playFailureRate}};
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false,
    // so v < 0 || v > 1 would let it through.
    for (const auto& [name, v] : rates)
        if (!(v >= 0 && v <= 1)) fail(name, "from 0 to 1", v);
    if (!std::isfinite(bannerHeight) || bannerHeight <= 0) fail("bannerHeight", "more than 0", bannerHeight);
    if (!std::isfinite(rewardAmount) || rewardAmount < 0) fail("rewardAmount", "0 or more", rewardAmount);
    // A load picks its creative by index, so an empty list would leave nothing to index.
    if (creatives.empty()) throw std::invalid_argument("house ads: creatives must hold at least one text");
}

// The seed comes from settings_ because the parameter has already been moved from, so settings_
// must stay declared before random_. A throw from check() leaves no network behind.
HouseAdNetwork::HouseAdNetwork(HouseAdSettings settings, Post post, Now now)
    : settings_(std::move(settings)), post_(std::move(post)), now_(std::move(now)), random_(settings_.seed) {
    settings_.check();
    if (!post_ || !now_) throw std::invalid_argument("house ads: a poster and a clock are needed");
}

// Queues `fire` under its due time; nothing runs until a poll() reaches that time, so even a delay
// of 0 waits for a poll.
void HouseAdNetwork::at(double delay, std::function<void()> fire) {
    timers_.emplace(now() + delay, std::move(fire));
}

// Runs the due timers, earliest first. The clock is read once: with t = 10, a timer that a
// callback adds for 10 still runs in this call, while one for 10.5 waits for a later poll.
void HouseAdNetwork::poll() {
    const double t = now();
    while (!timers_.empty() && timers_.begin()->first <= t) {
        // The callback is moved out and its entry erased before it runs, since it may add timers
        // of its own and the loop then starts again from the new earliest one.
        std::function<void()> fire = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fire();
    }
}

// Reports reach the listeners subscribed when they are delivered, not when they were made.
void HouseAdNetwork::report(Report r) {
    post_([this, r = std::move(r)] {
        // Iterates over a copy because a listener may subscribe or unsubscribe others while it is
        // being told. The search in the live list then skips one removed earlier in this same
        // delivery, which may already be destroyed; one added during it hears only later reports.
        const std::vector<AdListener*> subscribed = listeners_;
        for (AdListener* l : subscribed)
            if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) r(*l);
    });
}

// A uniform draw in [0, 1) from the top 53 bits, the same on every platform.
double HouseAdNetwork::draw() {
    // Shifting a 64-bit value right by 11 leaves 53 bits, which a double holds exactly. The
    // largest result is 1 - 2^-53, so a rate of 1 always passes draw() < rate and a rate of 0
    // never does.
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

// Adding a listener twice keeps one entry, so it hears each report once. The pointer is not owned:
// the listener must be removed before it is destroyed.
void HouseAdNetwork::addListener(AdListener& listener) {
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

// Takes effect at once, even for reports already posted but not yet delivered. Removing one that
// was not added does nothing.
void HouseAdNetwork::removeListener(AdListener& listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

// Only the first call counts; later ones are ignored, whatever unit they name.
void HouseAdNetwork::initialise(const std::string& adUnitId) {
    if (initialiseCalled_) return;
    initialiseCalled_ = true;
    at(settings_.initialiseSeconds,
       [this, adUnitId] { report([adUnitId](AdListener& l) { l.OnSdkInitializedEvent(adUnitId); }); });
}

void HouseAdNetwork::registerBannerUnits(const std::vector<std::string>& units) {
    bannerUnits_.insert(units.begin(), units.end());
}
void HouseAdNetwork::registerInterstitialUnits(const std::vector<std::string>& units) {
    interstitialUnits_.insert(units.begin(), units.end());
}
void HouseAdNetwork::registerRewardedVideoUnits(const std::vector<std::string>& units) {
    videoUnits_.insert(units.begin(), units.end());
}

const std::set<std::string>& HouseAdNetwork::units(AdKind kind) const {
    return kind == AdKind::banner         ? bannerUnits_
           : kind == AdKind::interstitial ? interstitialUnits_
                                          : videoUnits_;
}

namespace {
std::string notRegistered(const std::string& unit) {
    return "ad unit " + unit + " is not registered";
}
} // namespace

// Banners: a creation loads one after the delay; it is drawn while it is loaded and shown.

void HouseAdNetwork::createBanner(const std::string& unit, platform::BannerPosition position) {
    // An unregistered unit fails after the same delay as a real load, so the caller never gets its
    // answer inside the call.
    if (!bannerUnits_.count(unit)) {
        at(settings_.loadSeconds,
           [this, unit] { report([unit](AdListener& l) { l.OnAdFailedEvent(unit, notRegistered(unit)); }); });
        return;
    }
    // Creating a banner again reuses its slot and keeps its shown flag, so a visible one
    // disappears until the new load arrives and then returns without another showBanner.
    BannerSlot& b = banners_[unit];
    b.position = position;
    b.loaded = false;
    const std::uint64_t generation = ++b.generation;
    at(settings_.loadSeconds, [this, unit, generation] {
        BannerSlot& b = banners_[unit];
        // Drops a load that a later creation has replaced: after two quick creations the
        // generation is 2, so the first timer, holding 1, reports nothing and only the second
        // answers.
        if (b.generation != generation) return;
        if (draw() < settings_.fillRate) {
            b.loaded = true;
            // The draw is below 1, so the index stays below the size: with 3 creatives, a draw of
            // 0.7 gives 2.1, cut to index 2.
            b.creative = settings_.creatives[static_cast<std::size_t>(draw() * settings_.creatives.size())];
            const float height = settings_.bannerHeight;
            report([unit, height](AdListener& l) { l.OnAdLoadedEvent(unit, height); });
        } else {
            report([unit](AdListener& l) { l.OnAdFailedEvent(unit, "no fill"); });
        }
    });
}

// Needs an earlier createBanner for the unit; otherwise the call is ignored. The flag may be set
// before the load ends, and the banner then appears once loaded.
void HouseAdNetwork::showBanner(const std::string& unit, bool shown) {
    const auto it = banners_.find(unit);
    if (it != banners_.end()) it->second.shown = shown;
}

// At most one banner is given even when several units are loaded and shown: the first in the order
// of banners_.
std::optional<ShownAd> HouseAdNetwork::banner() const {
    for (const auto& [unit, b] : banners_)
        if (b.loaded && b.shown)
            return ShownAd{AdKind::banner, unit, b.creative, b.position, settings_.bannerHeight};
    return std::nullopt;
}

void HouseAdNetwork::clickBanner() {
    if (const auto b = banner()) {
        const std::string unit = b->unit;
        report([unit](AdListener& l) { l.OnAdClickedEvent(unit); });
    }
}

// Interstitials and rewarded videos: a request loads one after the delay unless one is loading or ready.

void HouseAdNetwork::request(AdKind kind, const std::string& unit) {
    if (!units(kind).count(unit)) {
        at(settings_.loadSeconds, [this, kind, unit] {
            if (kind == AdKind::interstitial)
                report([unit](AdListener& l) { l.OnInterstitialFailedEvent(unit, notRegistered(unit)); });
            else
                report([unit](AdListener& l) { l.OnRewardedVideoFailedEvent(unit, notRegistered(unit)); });
        });
        return;
    }
    Slot& s = slots(kind)[unit];
    // A repeated request reports nothing of its own. While a load is under way, that load's result
    // answers both requests; when an ad is ready, no event follows.
    if (s.loading || ready(s)) return;
    s.loading = true;
    s.loaded = false;
    const std::uint64_t generation = ++s.generation;
    at(settings_.loadSeconds, [this, kind, unit, generation] { finishLoad(kind, unit, generation); });
}

void HouseAdNetwork::finishLoad(AdKind kind, const std::string& unit, std::uint64_t generation) {
    Slot& s = slots(kind)[unit];
    if (s.generation != generation) return;
    s.loading = false;
    // An unfilled load takes one draw and a filled one two, the second picking the creative, so
    // adding or reordering draws changes every later outcome for a given seed.
    if (draw() >= settings_.fillRate) {
        if (kind == AdKind::interstitial)
            report([unit](AdListener& l) { l.OnInterstitialFailedEvent(unit, "no fill"); });
        else
            report([unit](AdListener& l) { l.OnRewardedVideoFailedEvent(unit, "no fill"); });
        return;
    }
    s.loaded = true;
    s.expiresAt = now() + settings_.expirySeconds;
    s.creative = settings_.creatives[static_cast<std::size_t>(draw() * settings_.creatives.size())];
    // The timer carries this load's generation. With a 60 second expiry, an ad shown 10 seconds
    // after loading has moved the generation on, so the timer reports no expiry and cannot touch a
    // newer load in the slot.
    at(settings_.expirySeconds, [this, kind, unit, generation] { expire(kind, unit, generation); });
    if (kind == AdKind::interstitial)
        report([unit](AdListener& l) { l.OnInterstitialLoadedEvent(unit); });
    else
        report([unit](AdListener& l) { l.OnRewardedVideoLoadedEvent(unit); });
}

void HouseAdNetwork::expire(AdKind kind, const std::string& unit, std::uint64_t generation) {
    Slot& s = slots(kind)[unit];
    if (s.generation != generation || !s.loaded) return;
    s.loaded = false;
    if (kind == AdKind::interstitial)
        report([unit](AdListener& l) { l.OnInterstitialExpiredEvent(unit); });
    else
        report([unit](AdListener& l) { l.OnRewardedVideoExpiredEvent(unit); });
}

void HouseAdNetwork::requestInterstitial(const std::string& unit, const std::string&, const std::string&) {
    request(AdKind::interstitial, unit);
}

bool HouseAdNetwork::isInterstitialReady(const std::string& unit) const {
    const auto it = interstitials_.find(unit);
    return it != interstitials_.end() && ready(it->second);
}

// Does nothing, and reports nothing, when another ad is on screen or the unit has none ready,
// unlike a rewarded video, which reports why it failed.
void HouseAdNetwork::showInterstitial(const std::string& unit) {
    const auto it = interstitials_.find(unit);
    if (showing_ || it == interstitials_.end() || !ready(it->second)) return;
    Slot& s = it->second;
    // Showing uses up the load: the next showing needs a new request, which may be made while this
    // ad is still up.
    s.loaded = false;
    ++s.generation;
    const std::uint64_t id = ++nextShowing_;
    showing_ = Showing{AdKind::interstitial, unit, s.creative, id};
    report([unit](AdListener& l) { l.OnInterstitialShownEvent(unit); });
    // With 0 seconds no timer is set and the ad stays until close() is called. Otherwise the id
    // keeps a timer left from an ad closed early from closing the one that followed it.
    if (settings_.interstitialSeconds > 0)
        at(settings_.interstitialSeconds, [this, id] {
            if (showing_ && showing_->id == id) close();
        });
}

void HouseAdNetwork::requestRewardedVideo(const std::string& unit, const platform::RewardedVideoRequest&) {
    request(AdKind::rewardedVideo, unit);
}

bool HouseAdNetwork::hasRewardedVideo(const std::string& unit) const {
    const auto it = videos_.find(unit);
    return it != videos_.end() && ready(it->second);
}

void HouseAdNetwork::showRewardedVideo(const std::string& unit, const std::optional<std::string>&) {
    // Captures the unit by reference because it runs only within this call; the posted report
    // takes copies, as it may outlive the caller's string.
    auto failToPlay = [this, &unit](const char* why) {
        const std::string error = why;
        report([unit, error](AdListener& l) { l.OnRewardedVideoFailedToPlayEvent(unit, error); });
    };
    const auto it = videos_.find(unit);
    if (showing_) return failToPlay("another ad is showing");
    if (it == videos_.end() || !ready(it->second)) return failToPlay("no video is ready");
    Slot& s = it->second;
    s.loaded = false;
    ++s.generation;
    // The load is already used up here, so a video that fails to play must be requested again. At
    // a rate of 0 no draw is taken, which leaves the random sequence to the loads.
    if (settings_.playFailureRate > 0 && draw() < settings_.playFailureRate)
        return failToPlay("the video could not be played");
    const std::uint64_t id = ++nextShowing_;
    showing_ = Showing{AdKind::rewardedVideo, unit, s.creative, id};
    report([unit](AdListener& l) { l.OnRewardedVideoShownEvent(unit); });
    at(settings_.videoSeconds, [this, id] { endVideo(id); });
}

// A video played to its end earns its reward, then closes.
void HouseAdNetwork::endVideo(std::uint64_t id) {
    if (!showing_ || showing_->id != id) return;
    // Copied before the reset, which destroys the showing they come from.
    const std::string unit = showing_->unit, label = settings_.rewardLabel;
    const float amount = settings_.rewardAmount;
    showing_.reset();
    report(
        [unit, label, amount](AdListener& l) { l.OnRewardedVideoReceivedRewardEvent(unit, label, amount); });
    report([unit](AdListener& l) { l.OnRewardedVideoClosedEvent(unit); });
}

std::optional<ShownAd> HouseAdNetwork::fullScreen() const {
    if (!showing_) return std::nullopt;
    return ShownAd{showing_->kind, showing_->unit, showing_->creative};
}

// Ends whichever ad is on screen. A rewarded video closed here, before its timer, reports its
// close without a reward, and that timer later finds its id gone.
void HouseAdNetwork::close() {
    if (!showing_) return;
    const Showing s = *showing_;
    showing_.reset();
    if (s.kind == AdKind::interstitial)
        report([unit = s.unit](AdListener& l) { l.OnInterstitialDismissedEvent(unit); });
    else
        report([unit = s.unit](AdListener& l) { l.OnRewardedVideoClosedEvent(unit); });
}

// A click leaves the ad on screen and its timer running. A rewarded video also reports leaving the
// application, after the click.
void HouseAdNetwork::clickFullScreen() {
    if (!showing_) return;
    const std::string unit = showing_->unit;
    if (showing_->kind == AdKind::interstitial) {
        report([unit](AdListener& l) { l.OnInterstitialClickedEvent(unit); });
    } else {
        report([unit](AdListener& l) { l.OnRewardedVideoClickedEvent(unit); });
        report([unit](AdListener& l) { l.OnRewardedVideoLeavingApplicationEvent(unit); });
    }
}

} // namespace kestrune::services::ads
