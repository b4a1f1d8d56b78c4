// Stand-ins of the headless host.
#include "hosts/headless/StandIns.hpp"

#include <stdexcept>

namespace kestrune::headless {

using nlohmann::json;

void RecordingAudio::played(int channel, const platform::Clip& clip, float volume, bool loop) {
    json e = event("play");
    e["channel"] = channel;
    e["clip"] = clip.name;
    e["volume"] = volume;
    e["loop"] = loop;
    out_(e);
}

void RecordingAudio::stopped(int channel) {
    json e = event("stop");
    e["channel"] = channel;
    out_(e);
}

void RecordingDevice::openURL(const std::string& url) {
    json e = event("openURL");
    e["url"] = url;
    out_(e);
}

void RecordingDevice::quit() {
    quit_ = true;
    out_(event("exit"));
}

void RecordingPlugin::call(const std::string& name, json args) {
    json e = event("plugin");
    e["call"] = name;
    e["args"] = std::move(args);
    out_(e);
}

void RecordingPlugin::acquireTheWakeLock() {
    wakeLock_ = true;
    call("acquireTheWakeLock", json::array());
}

void RecordingPlugin::releaseTheWakeLock() {
    wakeLock_ = false;
    call("releaseTheWakeLock", json::array());
}

void RecordingPlugin::showTheToast(const std::string& text, int length) {
    call("showTheToast", {text, length});
}

bool RecordingPlugin::isInternetOn() {
    call("isInternetOn", json::array());
    return networkUp_;
}

void RecordingPlugin::shareThis(const std::string& message, const std::string& storeUrl) {
    call("shareThis", {message, storeUrl});
    json e = event("share");
    e["text"] = message;
    e["url"] = storeUrl;
    out_(e);
}

std::shared_ptr<platform::NativePlugin> HeadlessBridge::pluginInstance(const std::string& className) {
    if (!plugin_) throw std::runtime_error("class " + className + " not found");
    return plugin_;
}

void OfflineGameServices::initialise(InvitationHandler) {}

void OfflineGameServices::authenticate(std::function<void(bool)> done) {
    json e = event("services");
    e["call"] = "authenticate";
    out_(e);
    post_([done = std::move(done)] { done(false); });
}

void OfflineGameServices::signOut() {
    json e = event("services");
    e["call"] = "signOut";
    out_(e);
}

void OfflineGameServices::createQuickGame(int minOpponents, int maxOpponents, int variant,
                                          platform::RoomListener&) {
    json e = event("services");
    e["call"] = "createQuickGame";
    e["args"] = {minOpponents, maxOpponents, variant};
    out_(e);
}

void OfflineGameServices::createWithInvitationScreen(int minOpponents, int maxOpponents, int variant,
                                                     platform::RoomListener&) {
    json e = event("services");
    e["call"] = "createWithInvitationScreen";
    e["args"] = {minOpponents, maxOpponents, variant};
    out_(e);
}

void OfflineGameServices::leaveRoom() {}

// What is sent is reported by the game's own message events.
void OfflineGameServices::sendMessage(bool, const std::string&, const std::vector<std::uint8_t>&) {}

void RecordingAds::record(const std::string& call, const std::string& unit) const {
    json e = event("ad");
    e["call"] = call;
    e["unit"] = unit;
    out_(e);
}

void RecordingAds::createBanner(const std::string& unit, const std::string& position) {
    json e = event("ad");
    e["call"] = "createBanner";
    e["unit"] = unit;
    e["position"] = position;
    out_(e);
}

void RecordingAds::showBanner(const std::string& unit, bool shown) {
    record(shown ? "showBanner" : "hideBanner", unit);
}
void RecordingAds::requestInterstitial(const std::string& unit, const std::string&, const std::string&) {
    record("requestInterstitial", unit);
}
bool RecordingAds::isInterstitialReady(const std::string&) const {
    return false;
}
void RecordingAds::showInterstitial(const std::string& unit) {
    record("showInterstitial", unit);
}
void RecordingAds::requestRewardedVideo(const std::string& unit) {
    record("requestRewardedVideo", unit);
}
bool RecordingAds::hasRewardedVideo(const std::string&) const {
    return false;
}
void RecordingAds::showRewardedVideo(const std::string& unit, const std::string&) {
    record("showRewardedVideo", unit);
}

void NoDownloads::fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) {
    post_([done = std::move(done), url] {
        done({true, "the headless host downloads nothing (" + url + ")", nullptr});
    });
}

void ReportingDownloader::fetchImage(const std::string& url,
                                     std::function<void(platform::DownloadResult)> done) {
    inner_->fetchImage(url, [out = out_, url, done = std::move(done)](platform::DownloadResult r) {
        json e = event("download");
        e["url"] = url;
        e["ok"] = r.error.empty() && r.picture != nullptr;
        if (!r.error.empty()) e["error"] = r.error;
        out(e);
        done(std::move(r));
    });
}

} // namespace kestrune::headless
