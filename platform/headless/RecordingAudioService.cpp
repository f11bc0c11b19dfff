/*
 * Records audio calls instead of playing them. Players made for files on disk add play and stop
 * events to the service's list and move its playing count. System sounds get fresh ids that map
 * back to their path.
 */
#include "platform/headless/RecordingAudioService.hpp"

#include <filesystem>

namespace humvolt {

// The destructor's stop() writes to the service, so the service must outlive every player it made.
class RecordingAudioService::Player final : public AudioPlayer {
 public:
  Player(RecordingAudioService& service, std::string path) : service_(service), path_(std::move(path)) {}
  ~Player() override { stop(); }

  bool prepareToPlay() override { return true; }
  void setNumberOfLoops(int loops) override { loops_ = loops; }
  bool play() override {
    // Repeated play() or stop() calls are ignored, so the playing count moves by exactly one per
    // real start or stop.
    if (playing_) return true;
    playing_ = true;
    ++service_.playing_;
    service_.events_.push_back({Event::Kind::kPlayerPlay, path_, 0, loops_});
    return true;
  }
  void stop() override {
    if (!playing_) return;
    playing_ = false;
    --service_.playing_;
    service_.events_.push_back({Event::Kind::kPlayerStop, path_, 0, 0});
  }

 private:
  RecordingAudioService& service_;
  std::string path_;
  int loops_ = 0;
  bool playing_ = false;
};

std::shared_ptr<AudioPlayer> RecordingAudioService::createPlayer(const std::string& path) {
  std::error_code error;
  // A missing path and a filesystem error (kept in error, not thrown) both yield no player.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  return std::make_shared<Player>(*this, path);
}

std::optional<std::uint32_t> RecordingAudioService::createSystemSound(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  // Ids are never reused: the first sound gets 4096, the next 4097.
  std::uint32_t id = nextSystemSoundId_++;
  systemSounds_[id] = path;
  return id;
}

void RecordingAudioService::playSystemSound(std::uint32_t id) {
  // An unknown id is still recorded, with an empty path.
  events_.push_back({Event::Kind::kSystemSound, systemSoundPath(id), id, 0});
}

std::string RecordingAudioService::systemSoundPath(std::uint32_t id) const {
  auto found = systemSounds_.find(id);
  return found == systemSounds_.end() ? std::string() : found->second;
}

}  // namespace humvolt
