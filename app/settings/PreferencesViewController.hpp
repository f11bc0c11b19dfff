#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/services/MailComposer.hpp"
#include "platform/services/MessageComposer.hpp"
#include "platform/ui/NavigationBar.hpp"
#include "platform/ui/TableViewController.hpp"

namespace humvolt {

// The preferences and support screen: a fixed four-section table (the maker's
// other app; an empty section; "About Us" with the social pages, share by
// mail and by text message and the more-apps catalogue; "Support" with the
// support mail) under a bar whose "Dismiss" button closes the screen.
// Choosing a row runs its action; the row stays highlighted.
//
// Presented modally over the detector; composers and the more-apps screen are
// presented over it and dismissed back to it. It is its table's data source
// and delegate and its composers' delegate. Keeps no settings. Main thread only.
class PreferencesViewController : public TableViewController,
                                  public TableViewDataSource,
                                  public TableViewDelegate,
                                  public MailComposeDelegate,
                                  public MessageComposeDelegate {
 public:
  PreferencesViewController();

  void viewDidLoad() override;
  // The "Dismiss" button: the screen dismisses itself.
  void goBack();

  std::int64_t numberOfSectionsInTableView(TableView& table) override;
  std::int64_t tableViewNumberOfRowsInSection(TableView& table, std::int64_t section) override;
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                IndexPath path) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(TableView& table,
                                                              std::int64_t section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(TableView& table,
                                                              std::int64_t section) override;
  void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

  // Row actions.
  void Lumafoldpushed();  // the store page of the maker's other app
  void sendTweet();       // the maker's Twitter profile
  void sendlikeus();      // the maker's Facebook page
  void sendMail();        // share by mail
  void sendSMS();         // share by text message, where the device can send them
  void showMoreApps();    // the more-apps catalogue, from the "Main" storyboard
  void sendsupport();     // mail to the maker's support mailbox

  void mailComposeControllerDidFinish(MailComposer& composer, MailComposeResult result,
                                      const std::string& error) override;
  void messageComposeViewControllerDidFinish(MessageComposer& composer, int result) override;

  // The header bar built at load (null before).
  const std::shared_ptr<NavigationBar>& headerBar() const { return headerBar_; }

 private:
  void openUrl(const char* url);
  void presentMailComposer(const std::string& subject, const std::string& body,
                           const std::vector<std::string>& recipients, bool attachCode);

  std::shared_ptr<NavigationBar> headerBar_;
};

}  // namespace humvolt
