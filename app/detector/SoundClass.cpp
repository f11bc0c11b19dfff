/*
 * Plays a bundle file on a fresh looping player and stops and drops the previous player first, so
 * at most one plays.
 */
#include "app/detector/SoundClass.hpp"

#include "platform/services/AudioService.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

SoundClass::~SoundClass() { StopPlay(); }

void SoundClass::playSound(const std::string& fileName) {
  StopPlay();
  const Platform& platform = Platform::current();
  std::string path = platform.mainBundle->resourcePath() + "/" + fileName;
  mAudioPlayer_ = platform.audio->createPlayer(path);
  if (!mAudioPlayer_) return;
  mAudioPlayer_->prepareToPlay();
  mAudioPlayer_->setNumberOfLoops(kNumberOfLoops);
  mAudioPlayer_->play();
}

void SoundClass::StopPlay() {
  if (!mAudioPlayer_) return;
  mAudioPlayer_->stop();
  // Releasing the pointer makes a second call a no-op.
  mAudioPlayer_.reset();
}

}  // namespace humvolt
