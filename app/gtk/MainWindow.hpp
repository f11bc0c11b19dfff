#pragma once

#include <memory>
#include <vector>

#include "app/gtk/ScreenPage.hpp"

namespace Gtk {
class Box;
class Stack;
class Window;
}  // namespace Gtk

namespace humvolt {

class Bundle;
class GtkAlertPresenter;
class Window;

// The application's window: a window in libadwaita's style that shows the app's Window
// (its root screen and the screens presented over it) as a stack of pages,
// the presented screen pushed over the one below and popped when dismissed,
// with alerts as cards over the top of whatever shows.
//
// The screens never call the window: refresh() reads the chain of presented
// screens and every control, and brings the pages in line. The window
// refreshes after every gesture (scheduleRefresh) and after every turn of
// the main queue that ran app code (the program wires that).
//
// Main thread only. The app's Window, the alert presenter and the bundle
// must outlive this.
class MainWindow {
 public:
  MainWindow(std::shared_ptr<Window> window, GtkAlertPresenter& alerts, const Bundle& bundle);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Gtk::Window& gtkWindow() const { return *gtkWindow_; }

  void refresh();
  // refresh() once, when the main loop is next idle.
  void scheduleRefresh();

  // The pages of the presented chain, the root first; the last one shows.
  const std::vector<std::unique_ptr<ScreenPage>>& pages() const { return pages_; }
  ScreenPage* topPage() const { return pages_.empty() ? nullptr : pages_.back().get(); }

 private:
  void syncPages();

  std::shared_ptr<Window> window_;
  GtkAlertPresenter& alerts_;
  const Bundle& bundle_;
  std::unique_ptr<Gtk::Window> gtkWindow_;
  Gtk::Stack* stack_ = nullptr;    // owned by gtkWindow_
  Gtk::Box* alertArea_ = nullptr;  // owned by gtkWindow_
  std::vector<std::unique_ptr<ScreenPage>> pages_;
  std::vector<std::unique_ptr<ScreenPage>> leaving_;  // sliding out
  bool refreshScheduled_ = false;
  std::shared_ptr<bool> alive_;  // for callbacks that may outlive the window
};

}  // namespace humvolt
