#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "app/detector/SharedSettings.hpp"
#include "app/detector/ViewController.hpp"
#include "platform/gtk/GlibMainQueue.hpp"
#include "platform/gtk/GstAudioPlayer.hpp"
#include "platform/gtk/GstAudioService.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/ui/Window.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

const std::string kBeep = std::string(HUMVOLT_RESOURCES_DIR) + "/beep_m.wav";

// The size of a WAV file's sound data (its "data" chunk); -1 when the file
// is missing, too short or has no such chunk. A file whose writer was
// stopped before it could finish its header counts what follows the chunk.
long WavDataBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return -1;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t(std::uint8_t(bytes[at + 4 + i])) << (8 * i);
    if (bytes.compare(at, 4, "data") == 0) {
      long following = static_cast<long>(bytes.size() - at - 8);
      return size == 0 ? following : static_cast<long>(size);
    }
    at += 8 + size + (size & 1);
  }
  return -1;
}

// Every player's sound, as 16-bit mono PCM at the beep's rate, into its own
// numbered WAV file: out-1.wav, out-2.wav, ...
GstAudioService::SinkDescription NumberedWavFiles(const TempDir& dir, int& made) {
  return [&dir, &made] {
    ++made;
    return "audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=22050 ! "
           "wavenc ! filesink location=\"" +
           dir.file("out-" + std::to_string(made) + ".wav") + "\"";
  };
}

TEST(GstAudioTest, APlayerPlaysOnceThenRepeatsItsLoopsWithoutAGap) {
  gst_init(nullptr, nullptr);
  TempDir out;
  int made = 0;
  GstAudioService audio(nullptr, NumberedWavFiles(out, made));
  std::shared_ptr<AudioPlayer> player = audio.createPlayer(kBeep);
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->prepareToPlay());
  player->setNumberOfLoops(2);
  ASSERT_TRUE(player->play());
  auto* gstPlayer = static_cast<GstAudioPlayer*>(player.get());
  ASSERT_TRUE(GlibMainQueue::iterateUntil([&] { return gstPlayer->finished(); }, 20));
  long source = WavDataBytes(kBeep);
  ASSERT_GT(source, 0);
  EXPECT_EQ(WavDataBytes(out.file("out-1.wav")), 3 * source);
}

TEST(GstAudioTest, MissingFilesMakeNoPlayerAndNoSound) {
  gst_init(nullptr, nullptr);
  TempDir out;
  int made = 0;
  int vibrations = 0;
  GstAudioService audio([&] { ++vibrations; }, NumberedWavFiles(out, made));
  EXPECT_FALSE(audio.createPlayer(out.file("nothing.wav")));
  EXPECT_FALSE(audio.createSystemSound(out.file("nothing.wav")));
  audio.playSystemSound(12345);  // never registered
  EXPECT_EQ(made, 0);
  audio.playSystemSound(kSystemSoundVibrate);
  EXPECT_EQ(vibrations, 1);
}

// The detector over the headless platform, its sound through GStreamer.
class DetectorSoundTest : public ::testing::Test {
 protected:
  DetectorSoundTest() : platform_(HUMVOLT_RESOURCES_DIR) {
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    audio_ = std::make_shared<GstAudioService>([this] { ++vibrations_; },
                                               NumberedWavFiles(out_, playersMade_));
    Platform platform = platform_.platform();
    platform.audio = audio_;
    Platform::install(platform);
    SharedSettings::shared().reset();
  }
  ~DetectorSoundTest() override {
    window_.reset();
    Platform::install(Platform{});
    ::unsetenv("HUMVOLT_HOME");
  }

  void showDetector() {
    window_ = std::make_shared<Window>();
    window_->setRootViewController(std::make_shared<ViewController>());
  }

  // One update of a field far over the alarm level; when it started a
  // player, waits until sound reaches that player's file.
  void alarmingUpdate() {
    int before = playersMade_;
    platform_.headings->push(0, 0, 2000);
    if (playersMade_ == before) return;
    std::string file = out_.file("out-" + std::to_string(playersMade_) + ".wav");
    EXPECT_TRUE(GlibMainQueue::iterateUntil([&] { return WavDataBytes(file) > 0; }, 10)) << file;
  }

  TempDir home_;
  TempDir out_;
  HeadlessPlatform platform_;
  int playersMade_ = 0;
  int vibrations_ = 0;
  std::shared_ptr<GstAudioService> audio_;
  std::shared_ptr<Window> window_;
};

TEST_F(DetectorSoundTest, TheBeepLoopRestartsEvery14AlarmingUpdates) {
  platform_.defaults->setObject("gsoundORvibrate", std::string("YES"));
  showDetector();
  int playersAfter[44] = {};
  for (int update = 1; update <= 43; ++update) {
    alarmingUpdate();
    playersAfter[update] = playersMade_;
  }
  // Started on updates 1, 15, 29 and 43; each start replaced the player before.
  for (int update : {1, 15, 29, 43}) {
    EXPECT_EQ(playersAfter[update], playersAfter[update - 1] + 1) << "update " << update;
  }
  EXPECT_EQ(playersMade_, 4);
  for (int player = 1; player <= 4; ++player) {
    EXPECT_GT(WavDataBytes(out_.file("out-" + std::to_string(player) + ".wav")), 0) << player;
  }
  EXPECT_EQ(vibrations_, 0);
}

TEST_F(DetectorSoundTest, VibrateModeBuzzesOnEveryAlarmingUpdateAndPlaysNothing) {
  showDetector();  // a clean store: vibration
  for (int update = 0; update < 5; ++update) alarmingUpdate();
  EXPECT_EQ(vibrations_, 5);
  EXPECT_EQ(playersMade_, 0);
}

}  // namespace
}  // namespace humvolt
