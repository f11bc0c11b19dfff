#pragma once

#include <memory>
#include <string>

namespace humvolt {

class AudioPlayer;

// The detector's looping alarm player: playSound() starts a bundle sound that
// repeats 1000 times after its first play, replacing (stopping) whatever it
// played before; StopPlay() stops it. At most one player exists at a time.
//
// A plain object owned by the detector screen; it is never shown. Main thread
// only. It reaches the audio output and the bundle through Platform::current().
class SoundClass {
 public:
  // How often a started sound repeats after its first play.
  static constexpr int kNumberOfLoops = 1000;

  SoundClass() = default;
  ~SoundClass();
  SoundClass(const SoundClass&) = delete;
  SoundClass& operator=(const SoundClass&) = delete;

  // `fileName` with its extension, relative to the bundle's resource
  // directory. A file that cannot be opened leaves no player and no sound.
  void playSound(const std::string& fileName);
  void StopPlay();

  const std::shared_ptr<AudioPlayer>& mAudioPlayer() const { return mAudioPlayer_; }

 private:
  std::shared_ptr<AudioPlayer> mAudioPlayer_;
};

}  // namespace humvolt
