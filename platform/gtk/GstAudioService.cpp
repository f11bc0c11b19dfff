/*
 * Makes GStreamer players for audio files and plays registered system sounds as separate one-shot
 * players. createSystemSound() only records a readable path under a fresh id. playSystemSound()
 * makes a new player on each call and keeps it in oneShots_ until the player reports finished,
 * which forgetFinishedSounds() checks before any count.
 */
#include "platform/gtk/GstAudioService.hpp"

#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gtk/GstAudioPlayer.hpp"

namespace humvolt {
namespace {

// Sounds overlapping at once beyond this are dropped: a stuck key should not
// start hundreds of pipelines.
constexpr size_t kMaxOverlappingSounds = 8;

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

GstAudioService::GstAudioService(std::function<void()> vibrate, SinkDescription sinkDescription)
    : vibrate_(std::move(vibrate)), sinkDescription_(std::move(sinkDescription)) {
  // Null arguments start GStreamer without reading command-line options.
  gst_init(nullptr, nullptr);
}

GstAudioService::~GstAudioService() = default;

std::shared_ptr<GstAudioPlayer> GstAudioService::makePlayer(const std::string& path) {
  if (!Readable(path)) return nullptr;
  // The sink description is asked for once per player, so each player can get its own.
  return std::make_shared<GstAudioPlayer>(path, sinkDescription_ ? sinkDescription_() : "");
}

std::shared_ptr<AudioPlayer> GstAudioService::createPlayer(const std::string& path) {
  return makePlayer(path);
}

std::optional<std::uint32_t> GstAudioService::createSystemSound(const std::string& path) {
  if (!Readable(path)) return std::nullopt;
  std::uint32_t id = nextSystemSoundId_++;
  systemSounds_[id] = path;
  return id;
}

void GstAudioService::playSystemSound(std::uint32_t id) {
  if (id == kSystemSoundVibrate) {
    if (vibrate_) vibrate_();
    return;
  }
  auto found = systemSounds_.find(id);
  if (found == systemSounds_.end()) return;
  forgetFinishedSounds();
  // With 8 sounds still playing, a ninth request is dropped, not queued.
  if (oneShots_.size() >= kMaxOverlappingSounds) return;
  std::shared_ptr<GstAudioPlayer> player = makePlayer(found->second);
  if (!player) return;
  player->setNumberOfLoops(0);
  // A player whose play() fails is not kept.
  if (player->play()) oneShots_.push_back(std::move(player));
}

size_t GstAudioService::playingSystemSounds() {
  forgetFinishedSounds();
  return oneShots_.size();
}

void GstAudioService::forgetFinishedSounds() {
  oneShots_.erase(std::remove_if(oneShots_.begin(), oneShots_.end(),
                                 [](const auto& player) { return player->finished(); }),
                  oneShots_.end());
}

}  // namespace humvolt
