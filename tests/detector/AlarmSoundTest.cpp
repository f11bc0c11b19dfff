/*
 * Tests the fixed sound catalogue, how the detector registers each row as a system sound, and how
 * it plays the selected row or vibrates. It also covers stored row numbers that overflow 32 bits,
 * and how SoundClass keeps a single player that each new sound replaces. Detector tests use
 * DetectorFixture and compare the recorded audio events. They remove a bundle file before
 * showDetector() wherever a missing resource is needed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/detector/SoundCatalogue.hpp"
#include "app/detector/SoundClass.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

using Event = RecordingAudioService::Event;
using AlarmSoundTest = DetectorFixture;

// Only rows 7 and 19 have a title that differs from their file name ("Bleep loud" is Bleepb.mp3,
// "Grab" is grab.wav), and the count at the end confirms there is no third.
TEST(SoundCatalogueTest, TwentyThreeRowsWithTwoTitlesThatDifferFromTheirFiles) {
  const auto& rows = SoundCatalogue::rows();
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_STREQ(rows[0].title, "Beep Ping");
  EXPECT_STREQ(rows[7].title, "Bleep loud");
  EXPECT_STREQ(rows[7].resourceName, "Bleepb");
  EXPECT_STREQ(rows[7].extension, "mp3");
  EXPECT_STREQ(rows[19].title, "Grab");
  EXPECT_STREQ(rows[19].resourceName, "grab");
  EXPECT_STREQ(rows[19].extension, "wav");
  EXPECT_STREQ(rows[22].title, "Temple Bell Huge");
  int differing = 0;
  // The bool comparison adds 0 or 1 for each row.
  for (const auto& row : rows) differing += std::string(row.title) != row.resourceName;
  EXPECT_EQ(differing, 2);
}

TEST_F(AlarmSoundTest, InitsoundRegistersEveryRowAndAMissingOneGetsZero) {
  // The file is removed before the detector is shown, so registering row 7 fails and that row's id
  // stays 0.
  std::filesystem::remove(bundleFile("Bleepb.mp3"));
  auto detector = showDetector();
  const auto& ids = detector->toneSSIDs();
  // Every other row's id must resolve to its own bundle file, which is built from resourceName and
  // extension just as the catalogue lists them.
  for (int row = 0; row < SoundCatalogue::kCount; ++row) {
    const auto& entry = SoundCatalogue::rows()[row];
    std::string file = bundleFile(std::string(entry.resourceName) + "." + entry.extension);
    if (row == 7) {
      EXPECT_EQ(ids[row], 0u);
    } else {
      EXPECT_EQ(audio().systemSoundPath(ids[row]), file) << "row " << row;
    }
  }
  // After registration the current resource is the last row, whose title and file name agree.
  EXPECT_EQ(SoundCatalogue::currentResourceName(), "Temple Bell Huge");
  EXPECT_EQ(SoundCatalogue::currentResourcePath(), bundleFile("Temple Bell Huge.wav"));
}

TEST_F(AlarmSoundTest, PlaysoundPlaysTheSelectedRowOrVibrates) {
  std::filesystem::remove(bundleFile("Bleepb.mp3"));
  auto detector = showDetector();
  // With the sound alarm off the detector vibrates whatever the row. With it on, it plays the
  // row's registered sound, and it stays silent for row 7's zero id and for rows outside 0 to 22.
  struct Case {
    bool soundAlarm;
    std::int32_t selected;
    std::string played;  // file of the system sound, "vibrate", or "" for silence
  } cases[] = {
      {false, 3, "vibrate"},
      {false, 99, "vibrate"},  // whatever the row
      {true, 0, bundleFile("Beep Ping.wav")},
      {true, 19, bundleFile("grab.wav")},
      {true, 22, bundleFile("Temple Bell Huge.wav")},
      {true, 7, ""},   // its resource is missing
      {true, 23, ""},  // past the catalogue
      {true, -1, ""},
  };
  for (const Case& c : cases) {
    SharedSettings::shared().setSoundAlarm(c.soundAlarm);
    SharedSettings::shared().setSelectedSound(c.selected);
    // Events are cleared after the settings change, so only this playsound() is compared.
    audio().clearEvents();
    detector->playsound();
    std::vector<std::string> played;
    for (const Event& event : audio().events()) {
      // Vibration is recognised by its id; every other event is compared by its file path.
      played.push_back(event.id == kSystemSoundVibrate ? "vibrate" : event.path);
    }
    EXPECT_EQ(played,
              c.played.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.played})
        << "soundAlarm " << c.soundAlarm << ", row " << c.selected;
  }
}

// A stored row beyond 32 bits is no row, however it would wrap.
TEST_F(AlarmSoundTest, AStoredRowBeyondThirtyTwoBitsPlaysNothing) {
  const SoundCatalogue::Row& five = SoundCatalogue::rows()[5];
  const std::string rowFive = bundleFile(std::string(five.resourceName) + "." + five.extension);
  struct Case {
    std::string stored;
    std::string played;  // "" for silence
  } cases[] = {
      {"5", rowFive},
      {"4294967301", ""},   // 2^32 + 5
      {"-4294967291", ""},  // 5 - 2^32
      {"99999999999", ""},
  };
  // Sound mode is stored as the string "YES" before the detector is shown, so its load picks it
  // up.
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  auto detector = showDetector();
  for (const Case& c : cases) {
    // The stored row is a string, so values past 32 bits can be written. Both wrapped cases would
    // become 5 if truncated, and silence shows they are refused instead.
    defaults().setObject("selectedsound", c.stored);
    detector->viewDidAppear(false);  // loadValues
    audio().clearEvents();
    detector->playsound();
    std::vector<std::string> played;
    for (const Event& event : audio().events()) played.push_back(event.path);
    EXPECT_EQ(played,
              c.played.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.played})
        << c.stored;
  }
}

// The second playSound stops the first player before starting its own; each play is recorded with
// id 0 and 1000 loops.
TEST_F(AlarmSoundTest, PlaySoundReplacesTheRunningPlayer) {
  SoundClass player;
  player.playSound("beep_m.wav");
  player.playSound("Buzzer.wav");
  EXPECT_EQ(audio().events(),
            (std::vector<Event>{{Event::Kind::kPlayerPlay, bundleFile("beep_m.wav"), 0, 1000},
                                {Event::Kind::kPlayerStop, bundleFile("beep_m.wav"), 0, 0},
                                {Event::Kind::kPlayerPlay, bundleFile("Buzzer.wav"), 0, 1000}}));
  EXPECT_EQ(audio().playingCount(), 1);
  player.StopPlay();
  EXPECT_EQ(audio().playingCount(), 0);
  // StopPlay also drops the player, so a later StopPlay has nothing to stop.
  EXPECT_EQ(player.mAudioPlayer(), nullptr);
}

TEST_F(AlarmSoundTest, StopWithoutAPlayerAndAMissingFileDoNothing) {
  SoundClass player;
  // With no player, StopPlay records nothing at all.
  player.StopPlay();
  EXPECT_TRUE(audio().events().empty());

  player.playSound("beep_m.wav");
  // Only two events are recorded, the play and then the stop: the missing file starts nothing and
  // leaves no player behind.
  player.playSound("no-such-sound.wav");  // the old player still stops
  EXPECT_EQ(player.mAudioPlayer(), nullptr);
  EXPECT_EQ(audio().playingCount(), 0);
  ASSERT_EQ(audio().events().size(), 2u);
  EXPECT_EQ(audio().events().back().kind, Event::Kind::kPlayerStop);
}

// The alarm decision does not depend on the beep: with beep_m.wav gone, 20 alarming readings at
// the default gain (100 µT is 1300 mG) record no audio, yet the alarm is still raised.
TEST_F(AlarmSoundTest, AMissingBeepLeavesTheAlarmSilentInSoundMode) {
  std::filesystem::remove(bundleFile("beep_m.wav"));
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  auto detector = showDetector();
  for (int i = 0; i < 20; ++i) headings().push(100, 0, 0);
  EXPECT_TRUE(audio().events().empty());
  EXPECT_TRUE(detector->alarmDecision());
}

}  // namespace
}  // namespace humvolt
