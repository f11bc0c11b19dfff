/*
 * Hosts the app's screen chain in one GTK window. A Gtk::Stack holds one ScreenPage per presented
 * screen, and an overlay box above the stack receives the alert cards. refresh() first runs
 * syncPages, which matches pages to the chain of presented screens by their common prefix, and
 * then refreshes every page. scheduleRefresh coalesces requests into a single idle callback.
 * Callbacks that run later hold a weak_ptr to alive_ and return early once the window is gone.
 */
#include "app/gtk/MainWindow.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "platform/gtk/GtkAlertPresenter.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {
namespace {

constexpr unsigned kTransitionMilliseconds = 200;

void LoadStyleOnce() {
  // The provider is added to the whole display, so the static flag stops a second window from
  // adding it again.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_resource("/org/humvolt/Humvolt/style.css");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<Window> window, GtkAlertPresenter& alerts,
                       const Bundle& bundle)
    : window_(std::move(window)),
      alerts_(alerts),
      bundle_(bundle),
      alive_(std::make_shared<bool>(true)) {
  LoadStyleOnce();
  gtkWindow_ = std::make_unique<Gtk::Window>();
  // Each page brings its own header bar; the window has none of its own.
  auto* noTitlebar = Gtk::make_managed<Gtk::Box>();
  noTitlebar->set_visible(false);
  // Setting a hidden widget as the titlebar stops GTK from adding its default title bar above the
  // pages.
  gtkWindow_->set_titlebar(*noTitlebar);
  gtkWindow_->set_title("Humvolt");
  gtkWindow_->set_default_size(420, 760);
  gtkWindow_->set_size_request(320, 480);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  stack_ = Gtk::make_managed<Gtk::Stack>();
  stack_->set_transition_duration(kTransitionMilliseconds);
  stack_->set_hhomogeneous(true);
  stack_->set_vhomogeneous(true);
  overlay->set_child(*stack_);
  alertArea_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  alertArea_->set_valign(Gtk::Align::START);
  alertArea_->set_margin_top(48);  // below the header bar
  overlay->add_overlay(*alertArea_);
  gtkWindow_->set_child(*overlay);

  alerts_.attach(*alertArea_);
  refresh();
}

// Pending idle and timeout callbacks test alive_ for expiry, which happens once this object's
// shared_ptr member is destroyed.
MainWindow::~MainWindow() {
  *alive_ = false;
  alerts_.detach();
  leaving_.clear();
  pages_.clear();
}

void MainWindow::scheduleRefresh() {
  // Several gestures before the next idle still run only one refresh, because the flag stays set
  // until the callback clears it.
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    refreshScheduled_ = false;
    refresh();
  });
}

void MainWindow::refresh() {
  syncPages();
  for (const auto& page : pages_) page->refresh();
}

void MainWindow::syncPages() {
  std::vector<std::shared_ptr<ScreenController>> chain;
  for (std::shared_ptr<ScreenController> screen = window_->rootViewController(); screen;
       screen = screen->presentedViewController()) {
    chain.push_back(screen);
  }
  size_t same = 0;
  // Example: pages for A, B and C against a chain A, D give same = 1. B and C slide out, and a
  // page for D is pushed.
  while (same < pages_.size() && same < chain.size() && pages_[same]->screen() == chain[same])
    ++same;
  // Nothing changed, so no page is built and no transition plays.
  if (same == pages_.size() && same == chain.size()) return;

  bool popping = same < pages_.size();
  // Pages whose screens left the chain slide out, then go.
  std::vector<std::unique_ptr<ScreenPage>> gone;
  while (pages_.size() > same) {
    gone.push_back(std::move(pages_.back()));
    pages_.pop_back();
  }
  for (size_t i = same; i < chain.size(); ++i) {
    // A screen without a page (none for its kind) ends the visible chain.
    std::unique_ptr<ScreenPage> page =
        ScreenPage::forScreen(chain[i], bundle_, [this] { scheduleRefresh(); });
    if (!page) break;
    stack_->add(page->widget());
    pages_.push_back(std::move(page));
  }
  if (!pages_.empty()) {
    // A pure pop, such as pages [A, B] going to chain [A], leaves no more pages than before and
    // slides right. Any push slides left, even one that replaces a popped page.
    stack_->set_transition_type(popping && pages_.size() <= same
                                    ? Gtk::StackTransitionType::SLIDE_RIGHT
                                    : Gtk::StackTransitionType::SLIDE_LEFT);
    stack_->set_visible_child(pages_.back()->widget());
  }
  for (auto& page : gone) leaving_.push_back(std::move(page));
  if (gone.empty()) return;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_timeout().connect_once(
      [this, alive] {
        if (alive.expired()) return;
        for (auto& page : leaving_) {
          // 50 ms after the 200 ms slide ends, every leaving widget except the current visible
          // child is removed from the stack.
          if (stack_->get_visible_child() != &page->widget()) stack_->remove(page->widget());
        }
        leaving_.clear();
      },
      kTransitionMilliseconds + 50);
}

}  // namespace humvolt
