#include "platform/gtk/GstAudioPlayer.hpp"

#include <gst/gst.h>

#include <mutex>

#include "platform/Log.hpp"

namespace humvolt {
namespace {

// playbin's flags: decode audio only (no video or subtitle sinks are made).
constexpr int kPlayFlagAudio = 1 << 1;

}  // namespace

struct GstAudioPlayer::Pipeline {
  GstElement* playbin = nullptr;
  std::string uri;
  std::string error;  // why the pipeline could not be made ("" when it was)
  guint busWatch = 0;
  bool errorLogged = false;
  bool finished = false;
  int loops = 0;

  std::mutex lock;
  int roundsLeft = 0;  // guarded by lock

  // Streaming thread: queue the next round while rounds are left.
  static void AboutToFinish(GstElement* playbin, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    std::lock_guard<std::mutex> hold(self->lock);
    if (self->roundsLeft <= 0) return;
    --self->roundsLeft;
    g_object_set(playbin, "uri", self->uri.c_str(), nullptr);
  }

  static gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        self->finished = true;
        gst_element_set_state(self->playbin, GST_STATE_NULL);
        break;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (!self->errorLogged) {
          self->errorLogged = true;
          PlatformLog("humvolt: cannot play %s: %s", self->uri.c_str(),
                      error ? error->message : "unknown error");
        }
        if (error) g_error_free(error);
        self->finished = true;
        gst_element_set_state(self->playbin, GST_STATE_NULL);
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
  g_signal_connect(p.playbin, "about-to-finish", G_CALLBACK(&Pipeline::AboutToFinish), &p);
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
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.roundsLeft = p.loops;
  }
  p.finished = false;
  return gst_element_set_state(p.playbin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void GstAudioPlayer::stop() {
  Pipeline& p = *pipeline_;
  if (p.playbin) gst_element_set_state(p.playbin, GST_STATE_NULL);
  p.finished = true;
}

bool GstAudioPlayer::finished() const { return pipeline_->finished; }

}  // namespace humvolt
