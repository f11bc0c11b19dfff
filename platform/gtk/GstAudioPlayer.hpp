#pragma once

#include <memory>
#include <string>

#include "platform/services/AudioService.hpp"

namespace humvolt {

// An audio-file player on a GStreamer playbin. It plays the file once and
// then numberOfLoops more times without a gap (segment seeks), until stopped
// or done. Decoding and
// output errors are logged, once per player; the player then falls silent.
//
// `sinkDescription` is a GStreamer bin description that receives the decoded
// sound ("" for the desktop's audio output); tests send it to a file.
//
// Main thread only: the bus is watched on the default GLib main context,
// which must run for the sound to start and loop.
class GstAudioPlayer final : public AudioPlayer {
 public:
  GstAudioPlayer(std::string path, std::string sinkDescription);
  ~GstAudioPlayer() override;
  GstAudioPlayer(const GstAudioPlayer&) = delete;
  GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

  bool prepareToPlay() override;
  void setNumberOfLoops(int loops) override;
  bool play() override;
  void stop() override;

  // True once the last round has ended, or the player failed.
  bool finished() const;
  const std::string& path() const { return path_; }

 private:
  struct Pipeline;

  const std::string path_;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace humvolt
