// Stand-ins of the headless host.
#include "hosts/headless/StandIns.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrune::headless {

using nlohmann::json;

void RecordingAudio::played(int channel, const platform::Clip& clip, float volume, bool loop) {
    if (!out_.taken()) return;
    json e = event("play");
    e["channel"] = channel;
    e["clip"] = clip.name;
    e["volume"] = volume;
    e["loop"] = loop;
    out_(std::move(e));
}

void RecordingAudio::stopped(int channel) {
    if (!out_.taken()) return;
    json e = event("stop");
    e["channel"] = channel;
    out_(std::move(e));
}

void RecordingDevice::openURL(const std::string& url) {
    if (!out_.taken()) return;
    json e = event("openURL");
    e["url"] = url;
    out_(std::move(e));
}

void RecordingDevice::vibrate() {
    if (out_.taken()) out_(event("vibrate"));
}

void RecordingDevice::quit() {
    // Set before the test for a receiver, so that a muted host still sees the request to quit.
    quit_ = true;
    if (out_.taken()) out_(event("exit"));
}

// The call's arguments are made into the event only when it is taken.
template <class... Args> void RecordingPlugin::call(const char* name, const Args&... args) {
    if (!out_.taken()) return;
    json e = event("plugin");
    e["call"] = name;
    // The arguments always form an array: showTheToast("hi", 1) gives ["hi",1], and a call without
    // arguments gives [].
    e["args"] = json::array({json(args)...});
    out_(std::move(e));
}

void RecordingPlugin::setContext(const platform::Activity& a) {
    call("setContext", a.name);
}

void RecordingPlugin::setActivity(const platform::Activity& a) {
    call("setActivity", a.name);
}

void RecordingPlugin::acquireTheWakeLock() {
    // The flag follows the calls even when no event is taken, so wakeLockHeld stays right on a
    // muted host.
    wakeLock_ = true;
    call("acquireTheWakeLock");
}

void RecordingPlugin::releaseTheWakeLock() {
    wakeLock_ = false;
    call("releaseTheWakeLock");
}

void RecordingPlugin::showTheToast(const std::string& text, int length) {
    call("showTheToast", text, length);
}

bool RecordingPlugin::isInternetOn() {
    call("isInternetOn");
    // The answer is the value given at construction or last set through setNetworkUp; no real
    // connection is tested.
    return networkUp_;
}

void RecordingPlugin::shareThis(const std::string& message, const std::string& storeUrl) {
    call("shareThis", message, storeUrl);
    // Sharing yields two events: the plugin call above and a `share` event, the same kind
    // startActivity reports. `via` tells the two routes apart.
    if (!out_.taken()) return;
    json e = event("share");
    e["via"] = "plugin";
    e["text"] = message;
    e["url"] = storeUrl;
    out_(std::move(e));
}

std::shared_ptr<platform::NativePlugin> HeadlessBridge::pluginInstance(const std::string& className) {
    // A host without the plugin throws here and does not return null. Otherwise every class name
    // gets the same shared instance, and the name serves only the message.
    if (!plugin_) throw std::runtime_error("class " + className + " not found");
    return plugin_;
}

void HeadlessBridge::startActivity(const platform::Activity& activity, const platform::Intent& intent) {
    if (!out_.taken()) return;
    json e = event("share");
    e["via"] = "intent";
    e["activity"] = activity.name;
    e["action"] = intent.action();
    e["type"] = intent.type();
    // Starting from an object makes an intent without extras report {} and not null.
    json extras = json::object();
    for (const auto& [name, value] : intent.extras())
        extras[name] = value;
    e["extras"] = std::move(extras);
    out_(std::move(e));
}

// The base class makes the answers and calls this function to report. The function holds its own
// copy of `out`, so it does not depend on the constructor's parameter, and `args` is left out when
// empty.
OfflineGameServices::OfflineGameServices(Poster post, EventOut out)
    : services::OfflineGameServices(std::move(post),
                                    [out](const std::string& call, const std::vector<int>& args) {
                                        if (!out.taken()) return;
                                        json e = event("services");
                                        e["call"] = call;
                                        if (!args.empty()) e["args"] = args;
                                        out(std::move(e));
                                    }) {}

void RecordingAds::record(const char* call, const std::string& unit) const {
    if (!out_.taken()) return;
    json e = event("ad");
    e["call"] = call;
    e["unit"] = unit;
    out_(std::move(e));
}

void RecordingAds::recordUnits(const char* call, const std::vector<std::string>& units) const {
    if (!out_.taken()) return;
    json e = event("ad");
    e["call"] = call;
    e["units"] = units;
    out_(std::move(e));
}

void RecordingAds::addListener(platform::AdListener& listener) {
    // With a network, listeners are registered there alone and the list here stays empty, so no
    // listener is told twice.
    if (network_) return network_->addListener(listener);
    // Adding the same listener again changes nothing, so it gets one call per notification.
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void RecordingAds::removeListener(platform::AdListener& listener) {
    if (network_) return network_->removeListener(listener);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

void RecordingAds::initialise(const std::string& adUnitId) {
    record("initialise", adUnitId);
    if (network_) return network_->initialise(adUnitId);
    // Posted, so listeners are not called from inside initialise. The work holds `this`, which
    // must still exist when it runs.
    post_([this, adUnitId] {
        // A listener may add or remove listeners while being told, which would invalidate
        // iteration over the live list. The loop walks a copy and looks each one up again, so one
        // removed meanwhile is skipped and one added meanwhile is not called in this round.
        const std::vector<platform::AdListener*> subscribed = listeners_;
        for (platform::AdListener* l : subscribed)
            if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
                l->OnSdkInitializedEvent(adUnitId);
    });
}

void RecordingAds::registerBannerUnits(const std::vector<std::string>& units) {
    recordUnits("registerBannerUnits", units);
    if (network_) network_->registerBannerUnits(units);
}
void RecordingAds::registerInterstitialUnits(const std::vector<std::string>& units) {
    recordUnits("registerInterstitialUnits", units);
    if (network_) network_->registerInterstitialUnits(units);
}
void RecordingAds::registerRewardedVideoUnits(const std::vector<std::string>& units) {
    recordUnits("registerRewardedVideoUnits", units);
    if (network_) network_->registerRewardedVideoUnits(units);
}

void RecordingAds::createBanner(const std::string& unit, platform::BannerPosition position) {
    // Built here and not through record, because this event also carries the position, written by
    // name.
    if (out_.taken()) {
        json e = event("ad");
        e["call"] = "createBanner";
        e["unit"] = unit;
        e["position"] = platform::bannerPositionName(position);
        out_(std::move(e));
    }
    if (network_) network_->createBanner(unit, position);
}

void RecordingAds::showBanner(const std::string& unit, bool shown) {
    // One method is reported under two call names, chosen by `shown`.
    record(shown ? "showBanner" : "hideBanner", unit);
    if (network_) network_->showBanner(unit, shown);
}

void RecordingAds::requestInterstitial(const std::string& unit, const std::string& keywords,
                                       const std::string& userDataKeywords) {
    // The event names only the unit; both keyword strings go to the network alone. Without a
    // network the request ends here and no listener is called.
    record("requestInterstitial", unit);
    if (network_) network_->requestInterstitial(unit, keywords, userDataKeywords);
}

bool RecordingAds::isInterstitialReady(const std::string& unit) const {
    // Queries leave no event. Without a network the answer is false, so nothing is ever ready to
    // show.
    return network_ && network_->isInterstitialReady(unit);
}

void RecordingAds::showInterstitial(const std::string& unit) {
    record("showInterstitial", unit);
    if (network_) network_->showInterstitial(unit);
}

void RecordingAds::requestRewardedVideo(const std::string& unit,
                                        const platform::RewardedVideoRequest& request) {
    record("requestRewardedVideo", unit);
    if (network_) network_->requestRewardedVideo(unit, request);
}

bool RecordingAds::hasRewardedVideo(const std::string& unit) const {
    return network_ && network_->hasRewardedVideo(unit);
}

void RecordingAds::showRewardedVideo(const std::string& unit, const std::optional<std::string>& customData) {
    record("showRewardedVideo", unit);
    if (network_) network_->showRewardedVideo(unit, customData);
}

bool RecordingAds::canCollectPersonalInfo() const {
    return network_ && network_->canCollectPersonalInfo();
}
platform::ConsentStatus RecordingAds::currentConsentStatus() const {
    return network_ ? network_->currentConsentStatus() : platform::ConsentStatus::Unknown;
}
bool RecordingAds::shouldShowConsentDialog() const {
    return network_ && network_->shouldShowConsentDialog();
}
std::optional<bool> RecordingAds::isGdprApplicable() const {
    // Without a network the answer is empty, meaning not known, which differs from false.
    return network_ ? network_->isGdprApplicable() : std::nullopt;
}

void ReportingDownloader::fetchImage(const std::string& url,
                                     std::function<void(platform::DownloadResult)> done) {
    // The callback owns copies of the receiver and the address as well as `done`, so it does not
    // use this object when the download ends.
    inner_->fetchImage(url, [out = out_, url, done = std::move(done)](platform::DownloadResult r) {
        json e = event("download");
        e["url"] = url;
        // Loaded needs both no error and a picture; a result with neither is reported as not
        // loaded and without a `failure`.
        e["loaded"] = r.error.empty() && r.picture != nullptr;
        if (!r.error.empty()) e["failure"] = r.error;
        out(e);
        // Called after the event is out, so anything `done` sets off is reported later than the
        // download. The result is moved away here, so it must be read before.
        done(std::move(r));
    });
}

} // namespace kestrune::headless
