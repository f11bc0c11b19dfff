/*
 * The demo catalogue is seeded into the object store. For each built-in app not yet stored by
 * name, the seeder draws an icon and a screenshot PNG with Cairo into paths from the FileHost. It
 * then inserts an "Apps" object whose file fields point at those stored names under baseURL. The
 * helpers are used in this order: RoundedRectangle and CenteredText draw, and WritePNG saves and
 * frees each surface.
 */
#include "server/CatalogueSeeder.hpp"

#include <cairo.h>

#include <cmath>
#include <stdexcept>

#include "server/CommandHandler.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

struct DemoApp {
  const char* name;
  const char* appUrl;
  double red, green, blue;
};

// Each entry's colour is the base for its icon gradient, title bar and cards.
constexpr DemoApp kApps[] = {
    {"Humvolt", "https://apps.example.org/app/humvolt", 0.95, 0.55, 0.10},
    {"Stud Finder", "https://apps.example.org/app/stud-finder", 0.20, 0.55, 0.90},
    {"Level Bubble", "https://apps.example.org/app/level-bubble", 0.25, 0.75, 0.35},
    {"Sound Meter", "https://apps.example.org/app/sound-meter", 0.80, 0.25, 0.45},
    {"Compass Pro", "https://apps.example.org/app/compass-pro", 0.45, 0.35, 0.85},
    {"Torch Light", "https://apps.example.org/app/torch-light", 0.95, 0.80, 0.15},
};

// The path is four quarter arcs, clockwise from the top-right corner. cairo_close_path joins the
// last arc back to the first, and the straight edges come from Cairo's lines between the arcs.
void RoundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void CenteredText(cairo_t* cr, const std::string& text, double x, double y, double size) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // This centres the text's ink box on (x, y). For example, with width 50, x_bearing 2 and x 90,
  // the pen starts at 90 - 25 - 2 = 63.
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing,
                y - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, text.c_str());
}

void WritePNG(cairo_surface_t* surface, const std::string& path) {
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // The surface is destroyed before the status is checked, so callers must not touch it
  // afterwards, whether writing succeeded or threw.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
}

// A 180×180 icon: the app's colour, rounded, with its initial.
void DrawIcon(const DemoApp& app, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 180, 180);
  cairo_t* cr = cairo_create(surface);
  RoundedRectangle(cr, 0, 0, 180, 180, 36);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, 180);
  cairo_pattern_add_color_stop_rgb(gradient, 0, app.red, app.green, app.blue);
  // The gradient runs top to bottom, ending at 60% of each component, so the icon darkens
  // downward.
  cairo_pattern_add_color_stop_rgb(gradient, 1, app.red * 0.6, app.green * 0.6, app.blue * 0.6);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Only the first byte of the name is drawn, which is the initial for these names.
  CenteredText(cr, std::string(1, app.name[0]), 90, 90, 96);
  // The context is destroyed before WritePNG, which frees the surface it drew on.
  cairo_destroy(cr);
  WritePNG(surface, path);
}

// A 320×568 screenshot thumbnail: a title bar with the name and a few
// cards in the app's colour.
void DrawScreenshot(const DemoApp& app, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 568);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, app.red, app.green, app.blue);
  cairo_rectangle(cr, 0, 0, 320, 88);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  CenteredText(cr, app.name, 160, 52, 26);
  for (int i = 0; i < 4; ++i) {
    // Cards start at y 110, 220, 330 and 440, each 90 high, so the last ends at 530 inside the
    // 568-pixel height. Opacity steps from 0.25 to 0.70.
    RoundedRectangle(cr, 20, 110 + i * 110, 280, 90, 14);
    cairo_set_source_rgba(cr, app.red, app.green, app.blue, 0.25 + 0.15 * i);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  WritePNG(surface, path);
}

json FileValue(const std::string& storedName, const std::string& baseURL) {
  return json{{"__type", "File"}, {"name", storedName}, {"url", baseURL + "/files/" + storedName}};
}

}  // namespace

int CatalogueSeeder::Seed(ObjectStore& store, FileHost& files, const std::string& baseURL) {
  int added = 0;
  for (const DemoApp& app : kApps) {
    Query existing;
    existing.className = "Apps";
    existing.limit = 1;
    Constraint byName;
    byName.key = "name";
    byName.operand = app.name;
    existing.where.constraints.push_back(byName);
    // A single match by name is enough to skip the app. This is what makes a second Seed add
    // nothing.
    if (!store.find(existing).objects.empty()) continue;

    std::string slug;
    for (const char* c = app.name; *c; ++c)
      slug.push_back(*c == ' ' ? '-' : static_cast<char>(std::tolower(*c)));
    std::string icon = FileHost::NewStoredName(slug + "-icon.png");
    std::string screenshot = FileHost::NewStoredName(slug + "-screenshot.png");
    // Both files are written before the store insert, so the object never names a file that has
    // not been drawn.
    DrawIcon(app, files.pathFor(icon));
    DrawScreenshot(app, files.pathFor(screenshot));

    // The insert goes through the same write path as client commands. It uses CommandHandler's id
    // and timestamp helpers, so seeded objects look like created ones.
    store.write("", [&](WriteContext& context) {
      StoredObject object;
      object.className = "Apps";
      object.objectId = CommandHandler::NewObjectId();
      object.createdAt = object.updatedAt = CommandHandler::NowISO();
      object.data = json{{"name", app.name},
                         {"appUrl", app.appUrl},
                         {"icon", FileValue(icon, baseURL)},
                         {"primaryScreenshotThumbnail", FileValue(screenshot, baseURL)}};
      context.insert(object);
      return json::object();
    });
    // The count only grows for apps that reached the write. Skipped apps are not counted.
    ++added;
  }
  return added;
}

}  // namespace humvolt::bkserver
