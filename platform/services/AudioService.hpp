#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace humvolt {

// The platform's id of the vibrate system sound.
inline constexpr std::uint32_t kSystemSoundVibrate = 0xFFF;

// A player for one audio file (the platform's audio-file player). It plays
// once and then repeats numberOfLoops times, until stopped. Main thread only.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual bool prepareToPlay() = 0;
  virtual void setNumberOfLoops(int loops) = 0;
  virtual bool play() = 0;
  virtual void stop() = 0;
};

// Audio output: file players and one-shot system sounds. Main thread only.
class AudioService {
 public:
  virtual ~AudioService() = default;

  // A player for the file at `path`, or null when it cannot be opened.
  virtual std::shared_ptr<AudioPlayer> createPlayer(const std::string& path) = 0;

  // Registers the file at `path` as a system sound and returns its id, or
  // nothing when the file cannot be used.
  virtual std::optional<std::uint32_t> createSystemSound(const std::string& path) = 0;

  // Plays a system sound once, asynchronously; kSystemSoundVibrate vibrates.
  virtual void playSystemSound(std::uint32_t id) = 0;
};

}  // namespace humvolt
