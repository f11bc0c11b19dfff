/*
 * Drives the catalogue page in a real GTK window against a loopback backend. Each test opens the
 * page the way a user does, pumps both the app's queue and GLib's loop until the fetch and image
 * loads end, then reads the card widgets by their layout ids. Icons and screenshots are generated
 * PNGs, so one test covers decodable, undecodable and oversized images plus each card's width and
 * link. Other tests cover a refused server, an empty catalogue, and closing the page while the
 * server stalls, which must release the screen.
 */
#include <adwaita.h>
#include <cairo.h>
#include <gtkmm/box.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/flowboxchild.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/moreapps/MoreAppsViewController.hpp"
#include "backend/BKQuery.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "platform/gtk/GlibMainQueue.hpp"
#include "platform/gtk/ImageBinding.hpp"
#include "tests/gtk/GtkFixture.hpp"
#include "tests/support/AppsCatalogue.hpp"

namespace humvolt {
namespace {

// A small, valid PNG of one colour.
std::string PngBytes(int width, int height) {
  // An RGB24 surface painted one flat colour; the stream callback below appends each chunk the PNG
  // encoder emits to the string passed as its closure and reports success so cairo keeps writing.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.2, 0.5, 0.9);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// The preferences row titled `title` anywhere under `root`, or null.
GtkWidget* FindRow(GtkWidget* root, const std::string& title) {
  // Depth-first search; the title is compared only on action rows, and the first match in child
  // order wins.
  if (ADW_IS_ACTION_ROW(root) && title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(root)))
    return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindRow(child, title)) return found;
  }
  return nullptr;
}

// The catalogue page opened from the preferences' catalogue row, against a
// loopback server or none.
class MoreAppsWindowTest : public GtkFixture {
 protected:
  // Waits for the shared key-value cache to finish writing before the base fixture's destructor
  // runs, which unsets HUMVOLT_HOME and uninstalls the platform.
  ~MoreAppsWindowTest() override { BKKeyValueCache::mainCache()->waitForDiskFlush(); }

  void useServer(const std::string& serverURL) {
    // Points the backend at the given server with the loopback credentials; the query cache is
    // cleared because tests sharing this process would otherwise get replies cached from an
    // earlier server.
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    BKInternalUtils::setBackendServer(serverURL);
    BKQuery::clearAllCachedResults();  // replies cached by earlier tests of this process
  }

  // Detector, preferences, then the catalogue row, as a user goes.
  std::shared_ptr<MoreAppsViewController> openCatalogue() {
    showDetector();
    press("more");
    GtkWidget* row =
        FindRow(GTK_WIDGET(widget<Gtk::Box>("tableView").gobj()), "More apps by Korrin");
    EXPECT_TRUE(row);
    if (!row) return nullptr;
    adw_action_row_activate(ADW_ACTION_ROW(row));
    settle();
    // Null when the page on top is not a catalogue controller.
    return std::dynamic_pointer_cast<MoreAppsViewController>(mainWindow_->topPage()->screen());
  }

  // Runs the app's queue and the toolkit's loop until `done`, for at most
  // `seconds` of real time; then brings the window in line.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool reached = false;
    // done() is checked before each pass, so a condition already met returns without pumping;
    // otherwise the app queue is drained, then every event pending in the default GLib context
    // without blocking, then 5 ms of sleep keeps the loop from spinning. reached keeps the last
    // result, so running past the deadline returns false.
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
      platform_.runLoop->runUntilIdle();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The refresh is skipped when no window has been shown.
    if (mainWindow_) settle();
    return reached;
  }

  bool loaded(const MoreAppsViewController& screen) {
    // Loaded means the fetch has ended, whether or not it succeeded, and no icon or screenshot
    // load is still outstanding.
    return screen.fetchEnded() && screen.pendingImageLoads() == 0;
  }

  std::string shownContent() { return widget<Gtk::Stack>("content").get_visible_child_name(); }

  std::vector<Gtk::Widget*> cards() {
    std::vector<Gtk::Widget*> shown;
    for (Gtk::Widget* child = widget<Gtk::FlowBox>("collectionView").get_first_child(); child;
         child = child->get_next_sibling()) {
      // Each flow box child wraps a single card; the card is that wrapper's child.
      shown.push_back(static_cast<Gtk::FlowBoxChild*>(child)->get_child());
    }
    return shown;
  }
};

// The widget's object id in its layout ("" for none).
std::string Id(Gtk::Widget& widget) {
  // The object id comes through GtkBuildable; a null id becomes an empty string so callers can
  // compare without a null check.
  const char* id = gtk_buildable_get_buildable_id(GTK_BUILDABLE(widget.gobj()));
  return id ? id : "";
}

// The card's part with that object id.
Gtk::Widget* Part(Gtk::Widget& card, const std::string& id) {
  // Depth-first; the card itself counts as a match, and the first match found wins.
  if (Id(card) == id) return &card;
  for (Gtk::Widget* child = card.get_first_child(); child; child = child->get_next_sibling()) {
    if (Gtk::Widget* found = Part(*child, id)) return found;
  }
  return nullptr;
}

TEST_F(MoreAppsWindowTest, CardsShowTheServedAppsAndOpenTheirLinks) {
  const std::string longName(300, 'W');
  // Four apps: an ordinary one, one whose icon bytes are not an image, one with a 300-character
  // name and a 2000 by 3000 screenshot, and one whose icon is one pixel wider than the page will
  // decode.
  std::vector<ServedApp> apps = {
      {"Lumafold", "https://store.example/app/lumafold/id101", "/files/a-icon.png",
       "/files/a-shot.png", PngBytes(64, 64), PngBytes(300, 200)},
      {"Tide Clock", "https://store.example/app/tide-clock/id102", "/files/b-icon.png",
       "/files/b-shot.png", "not an image at all", PngBytes(300, 200)},
      {longName, "https://store.example/app/long/id103", "/files/c-icon.png", "/files/c-shot.png",
       PngBytes(64, 64), PngBytes(2000, 3000)},
      // Wider than any image the page decodes.
      {"Panorama", "https://store.example/app/panorama/id104", "/files/d-icon.png",
       "/files/d-shot.png", PngBytes(ImageBinding::kMaxImageSide + 1, 2), PngBytes(300, 200)},
  };
  LoopbackBackend server;
  ServeAppsCatalogue(server, apps);
  useServer(server.serverURL());

  std::shared_ptr<MoreAppsViewController> screen = openCatalogue();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(pumpUntil([&] { return loaded(*screen); }));
  EXPECT_EQ(shownContent(), "cards");
  EXPECT_FALSE(widget<Gtk::Spinner>("activityView").get_spinning());

  std::vector<Gtk::Widget*> shown = cards();
  ASSERT_EQ(shown.size(), apps.size());
  // Both the undecodable and the oversized icon fall back to the placeholder with the
  // missing-image icon; the other two show their viewport. brokenIcon is empty for cards whose
  // icon loaded, and then the placeholder is not checked.
  struct Expected {
    const char* iconShown;   // the icon stack's visible child
    const char* brokenIcon;  // the placeholder's icon, when it shows
  } expected[] = {{"iconViewport", ""},
                  {"iconPlaceholder", "image-missing-symbolic"},
                  {"iconViewport", ""},
                  {"iconPlaceholder", "image-missing-symbolic"}};
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    Gtk::Widget& card = *shown[i];
    auto* name = dynamic_cast<Gtk::Label*>(Part(card, "name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->get_text().raw(), apps[i].name);
    EXPECT_EQ(name->get_tooltip_text().raw(), apps[i].name);
    auto* iconStack = dynamic_cast<Gtk::Stack*>(Part(card, "iconStack"));
    ASSERT_TRUE(iconStack);
    EXPECT_EQ(Id(*iconStack->get_visible_child()), expected[i].iconShown);
    if (*expected[i].brokenIcon) {
      auto* placeholder = dynamic_cast<Gtk::Image*>(Part(card, "iconPlaceholder"));
      EXPECT_EQ(placeholder->get_icon_name().raw(), expected[i].brokenIcon);
    }
    auto* screenshotStack = dynamic_cast<Gtk::Stack*>(Part(card, "screenshotStack"));
    // Every screenshot, the large one included, shows in its viewport.
    EXPECT_EQ(Id(*screenshotStack->get_visible_child()), "screenshotViewport");
    // Every card keeps the phone's card width, whatever its name or images.
    int minimum = 0, natural = 0, ignored = 0;
    // Measured with no height constraint (-1); the natural width must come out at 320 for every
    // card, the one with the long name included.
    card.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    EXPECT_EQ(natural, 320);
  }

  // Choosing the second card opens its link.
  auto* child = static_cast<Gtk::FlowBoxChild*>(shown[1]->get_parent());
  // Emits the flow box's child-activated signal with the second card's wrapper, as a click does;
  // the URL opener must then have recorded exactly that app's link and nothing else.
  g_signal_emit_by_name(widget<Gtk::FlowBox>("collectionView").gobj(), "child-activated",
                        child->gobj());
  settle();
  EXPECT_EQ(platform_.urlOpener->opened(), std::vector<std::string>{apps[1].appUrl});

  press("done");
  // Two pages remain: the detector and the preferences under it.
  EXPECT_EQ(mainWindow_->pages().size(), 2u);  // back on the preferences
}

TEST_F(MoreAppsWindowTest, WithoutAServerThePageSaysTheCatalogueIsUnavailable) {
  struct Case {
    const char* name;
    std::function<std::string(LoopbackBackend&)> serve;  // the server URL to use
    std::string title;
    std::string descriptionStart;
  } cases[] = {
      {"refused", [](LoopbackBackend&) { return LoopbackBackend::RefusedServerURL(); },
       "Catalogue Unavailable", "The catalogue server could not be reached"},
      {"empty",
       [](LoopbackBackend& server) {
         server.enqueueReply("find", LoopbackBackend::Reply::Result("[]"));
         return server.serverURL();
       },
       "No Apps Yet", "The catalogue has no apps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, destroyed at the end of the iteration.
    LoopbackBackend server;
    useServer(c.serve(server));
    std::shared_ptr<MoreAppsViewController> screen = openCatalogue();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(pumpUntil([&] { return loaded(*screen); }));
    EXPECT_EQ(shownContent(), "status");
    AdwStatusPage* status = ADW_STATUS_PAGE(widget<Gtk::Widget>("statusPage").gobj());
    EXPECT_EQ(adw_status_page_get_title(status), c.title);
    // rfind starting at position 0 can only match at the very start, which makes this a prefix
    // check.
    EXPECT_EQ(std::string(adw_status_page_get_description(status)).rfind(c.descriptionStart, 0), 0u)
        << adw_status_page_get_description(status);
    EXPECT_FALSE(widget<Gtk::Spinner>("activityView").get_visible());
  }
}

TEST_F(MoreAppsWindowTest, ClosingThePageWhileTheServerStallsStopsTheFetch) {
  LoopbackBackend server;
  // The only find reply is held back for 60 s, far longer than this test waits.
  server.enqueueReply("find", LoopbackBackend::Reply::Result("[]").delayedBy(60));
  useServer(server.serverURL());

  // Held only as a weak pointer, so the test itself does not keep the screen alive.
  std::weak_ptr<MoreAppsViewController> screen = openCatalogue();
  ASSERT_FALSE(screen.expired());
  // Waits until the page's request has actually reached the server before the loading state is
  // checked.
  ASSERT_TRUE(server.waitForRequestCount(1));
  // The condition is never true, so this just pumps for 0.2 s and lets the page settle in its
  // loading state.
  pumpUntil([] { return false; }, 0.2);
  EXPECT_EQ(shownContent(), "loading");
  EXPECT_TRUE(widget<Gtk::Spinner>("activityView").get_spinning());

  press("done");
  EXPECT_EQ(mainWindow_->pages().size(), 2u);
  // Once the page has slid out, nothing holds the screen: its fetch was
  // stopped, long before the server would answer.
  EXPECT_TRUE(pumpUntil([&] { return screen.expired(); }, 10));
}

}  // namespace
}  // namespace humvolt
