/*
 * Builds the preferences page from "preferences.ui". The header's title and left button come from
 * the top item of the screen's header bar when there is one, and the table is bound to the
 * layout's "tableView" box. A refresh at the end puts every bound widget in line with its control
 * before the page is shown.
 */
#include "app/gtk/PreferencesPage.hpp"

#include <adwaita.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/settings/PreferencesViewController.hpp"
#include "platform/gtk/ButtonBinding.hpp"
#include "platform/gtk/TableBinding.hpp"

namespace humvolt {

PreferencesPage::PreferencesPage(std::shared_ptr<PreferencesViewController> screen, Changed changed)
    : ScreenPage(screen, "preferences.ui", std::move(changed)) {
  PreferencesViewController* s = screen.get();
  Gtk::Widget& title = outlet<Gtk::Widget>("headerTitle");
  Gtk::Button& left = outlet<Gtk::Button>("headerLeftButton");
  // With no header bar or no top item, the title falls back to the screen's own navigation item,
  // and the left button stays hidden because dismiss is null.
  std::shared_ptr<NavigationItem> item = s->headerBar() ? s->headerBar()->topItem() : nullptr;
  adw_window_title_set_title(ADW_WINDOW_TITLE(title.gobj()),
                             item ? item->title().c_str() : s->navigationItem().title().c_str());
  std::shared_ptr<BarButtonItem> dismiss = item ? item->leftBarButtonItem() : nullptr;
  auto leftModel = std::make_shared<Button>();
  leftModel->setHidden(!dismiss);
  if (dismiss) leftModel->setTitle(dismiss->title());
  bind(std::make_unique<ButtonBinding>(leftModel, left, action([dismiss] {
                                         if (dismiss) dismiss->press();
                                       })));
  bind(
      std::make_unique<TableBinding>(s->tableView(), outlet<Gtk::Box>("tableView"), action([] {})));
  refresh();
}

}  // namespace humvolt
