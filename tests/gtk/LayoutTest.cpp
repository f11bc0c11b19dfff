/*
 * Checks that looking up an outlet in a compiled-in layout resource throws a LayoutError with an
 * exact message when the id is absent or names a widget of another class, and that loading a
 * layout resource that does not exist throws as well.
 */
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "platform/gtk/BuilderOutlets.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "tests/gtk/GtkFixture.hpp"

namespace humvolt {
namespace {

TEST(LayoutTest, AnOutletThatTheLayoutLacksOrMistypesFailsAtLoad) {
  std::string whyNot;
  if (!InitializeGtkToolkit(&whyNot)) GTEST_SKIP() << whyNot;
  const std::string layout = "/org/humvolt/Humvolt/detector.ui";
  BuilderOutlets outlets(layout);
  EXPECT_NO_THROW(outlets.outlet<Gtk::Button>("calibrate"));
  struct Case {
    std::function<void()> lookUp;
    std::string error;
  } cases[] = {
      {[&] { outlets.outlet<Gtk::Label>("nope"); }, layout + ": no object with the id \"nope\""},
      {[&] { outlets.outlet<Gtk::Label>("calibrate"); },
       layout +
           ": \"calibrate\" is a GtkButton, not the kind of control the screen's outlet needs"},
  };
  for (const Case& c : cases) {
    try {
      c.lookUp();
      // Reaching this line means the lookup returned instead of throwing; an exception of another
      // type would escape the catch and fail the test anyway.
      ADD_FAILURE() << "no error, expected " << c.error;
    } catch (const BuilderOutlets::LayoutError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
  EXPECT_THROW(BuilderOutlets("/org/humvolt/Humvolt/missing.ui"), BuilderOutlets::LayoutError);
}

}  // namespace
}  // namespace humvolt
