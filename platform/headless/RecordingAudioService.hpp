#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/services/AudioService.hpp"

namespace humvolt {

// Audio output that plays nothing and records every call, in order, so tests
// and the headless program can see which sounds started and stopped.
// A file "opens" when it exists on disk. Main thread only.
class RecordingAudioService final : public AudioService {
 public:
  struct Event {
    enum class Kind { kPlayerPlay, kPlayerStop, kSystemSound };
    Kind kind;
    std::string path;       // the player's file, or the system sound's file
    std::uint32_t id = 0;   // system sound id (kSystemSound only)
    int loops = 0;          // number of loops at play (kPlayerPlay only)
    bool operator==(const Event&) const = default;
  };

  std::shared_ptr<AudioPlayer> createPlayer(const std::string& path) override;
  std::optional<std::uint32_t> createSystemSound(const std::string& path) override;
  void playSystemSound(std::uint32_t id) override;

  const std::vector<Event>& events() const { return events_; }
  void clearEvents() { events_.clear(); }
  // Players currently playing (started and not stopped).
  int playingCount() const { return playing_; }
  // The file registered under a system sound id ("" for unknown ids).
  std::string systemSoundPath(std::uint32_t id) const;

 private:
  class Player;
  friend class Player;

  std::vector<Event> events_;
  std::map<std::uint32_t, std::string> systemSounds_;
  std::uint32_t nextSystemSoundId_ = 4096;  // past the platform's reserved ids
  int playing_ = 0;
};

}  // namespace humvolt
