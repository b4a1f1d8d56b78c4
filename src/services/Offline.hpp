// The outside world of a game that plays without online services: game services that never sign in nor form
// a room, and downloads that always fail. Both answer through the game's callback step, as the real ones do.
#pragma once
#include "platform/Assets.hpp"
#include "platform/GameServices.hpp"
#include "platform/Poster.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kestrune::services {

class OfflineGameServices : public platform::GameServices {
  public:
    // Told of each call the game makes of the services that a player would notice (sign-in, sign-out, the
    // room requests, the answers to invitations), with its whole-number arguments.
    using Report = std::function<void(const std::string& call, const std::vector<int>& args)>;
    explicit OfflineGameServices(platform::Poster post, Report report = {})
        : post_(std::move(post)), report_(std::move(report)) {}
    void initialise(InvitationHandler) override {}
    // Fails, in the next callback step.
    void authenticate(std::function<void(bool)> done) override;
    bool isAuthenticated() const override { return false; }
    void signOut() override { tell("signOut", {}); }
    platform::LocalUser localUser() const override { return {}; }
    void createQuickGame(int minOpponents, int maxOpponents, int variant, platform::RoomListener&) override {
        tell("createQuickGame", {minOpponents, maxOpponents, variant});
    }
    void createWithInvitationScreen(int minOpponents, int maxOpponents, int variant,
                                    platform::RoomListener&) override {
        tell("createWithInvitationScreen", {minOpponents, maxOpponents, variant});
    }
    void acceptInvitation(const std::string&, platform::RoomListener&) override {
        tell("acceptInvitation", {});
    }
    void declineInvitation(const std::string&) override { tell("declineInvitation", {}); }
    std::optional<platform::Invitation> launchInvitation() override { return std::nullopt; }
    void leaveRoom() override {}
    bool isRoomConnected() const override { return false; }
    std::optional<platform::Participant> self() const override { return std::nullopt; }
    std::vector<platform::Participant> connectedParticipants() const override { return {}; }
    void sendMessage(bool, const std::string&, const std::vector<std::uint8_t>&) override {}

  private:
    void tell(const std::string& call, const std::vector<int>& args) const {
        if (report_) report_(call, args);
    }
    platform::Poster post_;
    Report report_;
};

class NoDownloads : public platform::Downloader {
  public:
    // `why` begins the error of every download, which the address follows.
    NoDownloads(platform::Poster post, std::string why) : post_(std::move(post)), why_(std::move(why)) {}
    void fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) override;

  private:
    platform::Poster post_;
    std::string why_;
};

} // namespace kestrune::services
