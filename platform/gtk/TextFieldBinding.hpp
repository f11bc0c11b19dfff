#pragma once

#include <gtkmm/entry.h>

#include <functional>
#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/TextField.hpp"

namespace humvolt {

// A TextField on a Gtk::Entry: typing sets the field's text; the entry's
// focus is the field's first-responder state; Enter runs `returnKey`
// (which resigns it, closing the keyboard). Main thread only.
class TextFieldBinding final : public ViewBinding {
 public:
  TextFieldBinding(std::shared_ptr<TextField> field, Gtk::Entry& widget,
                   std::function<void()> returnKey);
  void refresh() override;

 private:
  std::shared_ptr<TextField> field_;
  Gtk::Entry& widget_;
  std::function<void()> returnKey_;
  bool refreshing_ = false;
  bool wasFirstResponder_ = false;
};

}  // namespace humvolt
