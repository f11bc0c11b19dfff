#include "platform/gtk/GstAudioPlayer.hpp"

#include <gst/gst.h>

#include "platform/Log.hpp"

namespace humvolt {
namespace {

// playbin's flags: decode audio only (no video or subtitle sinks are made).
constexpr int kPlayFlagAudio = 1 << 1;

}  // namespace

// Rounds are played as segments: the first starts with a flushing segment
// seek once the pipeline has prerolled; each segment's end (on the bus, on
// the main thread) seeks back to the start without flushing, so the sound
// runs on without a gap; the last round is played without the segment flag
// and ends the stream.
struct GstAudioPlayer::Pipeline {
  GstElement* playbin = nullptr;
  std::string uri;
  std::string error;  // why the pipeline could not be made ("" when it was)
  guint busWatch = 0;
  bool errorLogged = false;
  bool finished = false;
  bool started = false;  // the first round's seek was made
  int loops = 0;
  int roundsLeft = 0;  // rounds after the current one

  void seekToStart(bool flush) {
    int flags = roundsLeft > 0 ? GST_SEEK_FLAG_SEGMENT : 0;
    if (flush) flags |= GST_SEEK_FLAG_FLUSH;
    gst_element_seek(playbin, 1.0, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET, 0,
                     GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
  }

  void fail(const std::string& why) {
    if (!errorLogged) {
      errorLogged = true;
      PlatformLog("humvolt: cannot play %s: %s", uri.c_str(), why.c_str());
    }
    finished = true;
    gst_element_set_state(playbin, GST_STATE_NULL);
  }

  static gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    if (self->finished) return G_SOURCE_CONTINUE;
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ASYNC_DONE:
        if (!self->started) {
          self->started = true;
          if (self->roundsLeft > 0) self->seekToStart(true);
          gst_element_set_state(self->playbin, GST_STATE_PLAYING);
        }
        break;
      case GST_MESSAGE_SEGMENT_DONE:
        --self->roundsLeft;
        self->seekToStart(false);
        break;
      case GST_MESSAGE_EOS:
        self->finished = true;
        gst_element_set_state(self->playbin, GST_STATE_NULL);
        break;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        self->fail(error ? error->message : "unknown error");
        if (error) g_error_free(error);
        break;
      }
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }
};

GstAudioPlayer::GstAudioPlayer(std::string path, std::string sinkDescription)
    : path_(std::move(path)), pipeline_(std::make_unique<Pipeline>()) {
  Pipeline& p = *pipeline_;
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path_.c_str(), &error);
  if (!uri) {
    p.error = error ? error->message : "bad file name";
    if (error) g_error_free(error);
    return;
  }
  p.uri = uri;
  g_free(uri);

  p.playbin = gst_element_factory_make("playbin", nullptr);
  if (!p.playbin) {
    p.error = "GStreamer's playbin element is missing";
    return;
  }
  gst_object_ref_sink(p.playbin);
  GstElement* sink = nullptr;
  if (sinkDescription.empty()) {
    sink = gst_element_factory_make("autoaudiosink", nullptr);
  } else {
    sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &error);
    if (!sink) {
      p.error = error ? error->message : "bad sink description";
      if (error) g_error_free(error);
    }
  }
  if (sink) g_object_set(p.playbin, "audio-sink", sink, nullptr);
  g_object_set(p.playbin, "uri", p.uri.c_str(), "flags", kPlayFlagAudio, nullptr);
  GstBus* bus = gst_element_get_bus(p.playbin);
  p.busWatch = gst_bus_add_watch(bus, &Pipeline::OnBusMessage, &p);
  gst_object_unref(bus);
}

GstAudioPlayer::~GstAudioPlayer() {
  Pipeline& p = *pipeline_;
  if (!p.playbin) return;
  // Stops the streaming threads, so no callback runs after this.
  gst_element_set_state(p.playbin, GST_STATE_NULL);
  if (p.busWatch) g_source_remove(p.busWatch);
  gst_object_unref(p.playbin);
}

bool GstAudioPlayer::prepareToPlay() { return pipeline_->playbin && pipeline_->error.empty(); }

void GstAudioPlayer::setNumberOfLoops(int loops) { pipeline_->loops = loops < 0 ? 0 : loops; }

bool GstAudioPlayer::play() {
  Pipeline& p = *pipeline_;
  if (!p.playbin || !p.error.empty()) {
    if (!p.errorLogged) {
      p.errorLogged = true;
      PlatformLog("humvolt: cannot play %s: %s", path_.c_str(), p.error.c_str());
    }
    p.finished = true;
    return false;
  }
  gst_element_set_state(p.playbin, GST_STATE_NULL);
  p.roundsLeft = p.loops;
  p.started = false;
  p.finished = false;
  // Preroll first: the first round's seek needs a pipeline that has data.
  return gst_element_set_state(p.playbin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

void GstAudioPlayer::stop() {
  Pipeline& p = *pipeline_;
  if (p.playbin) gst_element_set_state(p.playbin, GST_STATE_NULL);
  p.finished = true;
}

bool GstAudioPlayer::finished() const { return pipeline_->finished; }

}  // namespace humvolt
