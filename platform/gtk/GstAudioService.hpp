#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/AudioService.hpp"

namespace humvolt {

class GstAudioPlayer;

// Audio output through GStreamer: file players (GstAudioPlayer) and one-shot
// system sounds, each a player of its own so that sounds overlap as the
// platform's do. The vibrate sound calls `vibrate` instead.
//
// `sinkDescription` gives, for each player made, the GStreamer bin its sound
// goes to; empty (the default) means the desktop's audio output. Tests send
// every player to its own file.
//
// Main thread only.
class GstAudioService final : public AudioService {
 public:
  using SinkDescription = std::function<std::string()>;

  explicit GstAudioService(std::function<void()> vibrate, SinkDescription sinkDescription = {});
  ~GstAudioService() override;

  // Null when the file is missing or unreadable.
  std::shared_ptr<AudioPlayer> createPlayer(const std::string& path) override;
  std::optional<std::uint32_t> createSystemSound(const std::string& path) override;
  void playSystemSound(std::uint32_t id) override;

  // One-shot sounds still playing.
  size_t playingSystemSounds();

 private:
  std::shared_ptr<GstAudioPlayer> makePlayer(const std::string& path);
  void forgetFinishedSounds();

  std::function<void()> vibrate_;
  SinkDescription sinkDescription_;
  std::map<std::uint32_t, std::string> systemSounds_;
  std::uint32_t nextSystemSoundId_ = 4096;  // past the platform's reserved ids
  std::vector<std::shared_ptr<GstAudioPlayer>> oneShots_;
};

}  // namespace humvolt
