/*
 * Drives the preferences screen's table from three fixed row arrays and sends a chosen row to its
 * action. Cells are built through RowAt. The row counts and the selection switch each restate the
 * same layout, so a row added to an array must also be handled in
 * tableViewDidSelectRowAtIndexPath. Actions either open a URL through the platform's opener or
 * present a mail composer, a message composer or the more-apps screen over this one. The composers
 * report back through the two finish callbacks, which dismiss only the composer still presented.
 */
#include "app/settings/PreferencesViewController.hpp"

#include <fstream>
#include <iterator>

#include "app/settings/StoreLinks.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/ui/Storyboard.hpp"

namespace humvolt {
namespace {

constexpr char kCellIdentifier[] = "Cell";
// The share mail carries the store link's code image when the bundle has one.
constexpr char kCodeImageName[] = "qr_color-tolvy";

struct Row {
  const char* label;
  const char* image;
};

// Rows per section; section 1 has none.
constexpr Row kSection0[] = {{"Lumafold", "tbl_lumafold.png"}};
constexpr Row kSection2[] = {
    {"Follow us on Twitter", "tbl_twitter.png"},
    {"Like us on Facebook", "tbl_facebook.png"},
    {"Send email", "tbl_email.png"},
    {"Send SMS", "tbl_sms.png"},
    {"More apps by Korrin", "tbl_appstore.png"},
};
constexpr Row kSection3[] = {{"Report a Problem", "tbl_bomb.png"}};

// Yields nothing for section 1, any section past 3, and a negative or too-large row; section 2 row
// 5, for example, is past the five entries.
std::optional<Row> RowAt(IndexPath path) {
  auto pick = [&](const auto& rows) -> std::optional<Row> {
    if (path.row < 0 || path.row >= static_cast<std::int64_t>(std::size(rows))) return std::nullopt;
    return rows[path.row];
  };
  switch (path.section) {
    case 0:
      return pick(kSection0);
    case 2:
      return pick(kSection2);
    case 3:
      return pick(kSection3);
    default:
      return std::nullopt;
  }
}

}  // namespace

PreferencesViewController::PreferencesViewController() {
  tableView()->setDataSource(this);
  tableView()->setDelegate(this);
}

void PreferencesViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  navigationItem().setTitle("Settings");

  headerBar_ = std::make_shared<NavigationBar>(Rect{0, 0, 320, 44});
  auto item = std::make_shared<NavigationItem>("Preferences");
  // The closure holds only a weak reference: headerBar_ keeps the item and its closure, so a
  // strong capture of the screen could form a cycle that keeps it alive.
  std::weak_ptr<ScreenController> weak = weak_from_this();
  item->setLeftBarButtonItem(
      std::make_shared<BarButtonItem>("Dismiss", BarButtonItem::Style::kBordered, [weak] {
        if (auto self = std::static_pointer_cast<PreferencesViewController>(weak.lock()))
          self->goBack();
      }));
  headerBar_->pushNavigationItem(item, true);
  tableView()->setTableHeaderView(headerBar_);
}

void PreferencesViewController::goBack() { dismissViewControllerAnimated(true, nullptr); }

std::int64_t PreferencesViewController::numberOfSectionsInTableView(TableView&) { return 4; }

std::int64_t PreferencesViewController::tableViewNumberOfRowsInSection(TableView&,
                                                                       std::int64_t section) {
  switch (section) {
    case 0:
      return std::size(kSection0);
    case 2:
      return std::size(kSection2);
    case 3:
      return std::size(kSection3);
    default:
      return 0;
  }
}

std::shared_ptr<TableViewCell> PreferencesViewController::tableViewCellForRowAtIndexPath(
    TableView& table, IndexPath path) {
  // A reused cell may still show the previous row's text and image, so both are set on every call,
  // to empty when the path has no row.
  std::shared_ptr<TableViewCell> cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
  if (!cell) cell = std::make_shared<TableViewCell>(kCellIdentifier);
  std::optional<Row> row = RowAt(path);
  cell->textLabel().setText(row ? row->label : "");
  std::optional<Image> image;
  if (row) image = Platform::current().mainBundle->imageNamed(row->image);
  cell->imageView().setImage(image);
  return cell;
}

std::optional<std::string> PreferencesViewController::tableViewTitleForHeaderInSection(
    TableView&, std::int64_t section) {
  if (section == 2) return "About Us";
  if (section == 3) return "Support";
  return std::nullopt;
}

std::optional<std::string> PreferencesViewController::tableViewTitleForFooterInSection(
    TableView&, std::int64_t section) {
  if (section == 3) return kPreferencesFooter;
  return std::nullopt;
}

void PreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView&, IndexPath path) {
  // Row numbers follow kSection2's order: Twitter, Facebook, mail, SMS, more apps. Any row of
  // section 3 or section 0 runs that section's one action; section 1 and unmatched rows do
  // nothing.
  if (path.section == 2) {
    if (path.row == 0) {
      sendTweet();
    } else if (path.row == 1) {
      sendlikeus();
    } else if (path.row == 2) {
      sendMail();
    } else if (path.row == 3) {
      sendSMS();
    } else if (path.row == 4) {
      showMoreApps();
    }
  } else if (path.section == 3) {
    sendsupport();
  } else if (path.section == 0) {
    Lumafoldpushed();
  }
}

void PreferencesViewController::openUrl(const char* url) {
  Platform::current().urlOpener->openURL(url);
}

void PreferencesViewController::Lumafoldpushed() { openUrl(kLumafoldUrl); }
void PreferencesViewController::sendTweet() { openUrl(kTwitterUrl); }
void PreferencesViewController::sendlikeus() { openUrl(kFacebookUrl); }

void PreferencesViewController::showMoreApps() {
  std::shared_ptr<ScreenController> moreApps =
      Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(
          "MoreAppsViewController");
  presentViewController(moreApps, true, nullptr);
}

void PreferencesViewController::presentMailComposer(const std::string& subject,
                                                    const std::string& body,
                                                    const std::vector<std::string>& recipients,
                                                    bool attachCode) {
  const Platform& platform = Platform::current();
  std::shared_ptr<MailComposer> composer = platform.messaging->makeMailComposer();
  // Without a composer from the platform nothing is shown and no delegate is set.
  if (!composer) return;
  // The delegate is the screen's own shared pointer, taken from weak_from_this.
  std::shared_ptr<PreferencesViewController> self =
      std::static_pointer_cast<PreferencesViewController>(weak_from_this().lock());
  composer->setMailComposeDelegate(std::shared_ptr<MailComposeDelegate>(self));
  composer->setSubject(subject);
  composer->setMessageBody(body, false);
  if (attachCode) {
    // An attachment needs content: without the image in the bundle, none is added.
    if (std::optional<std::string> path =
            platform.mainBundle->urlForResource(kCodeImageName, "png")) {
      // The file is read whole as bytes; an unreadable or empty file gives no bytes and so no
      // attachment.
      std::ifstream file(*path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!bytes.empty())
        composer->addAttachmentData(std::move(bytes), "image/png", "qr_color-tolvy.png");
    }
  }
  // An empty list leaves the recipients unset, so the share mail opens with no address.
  if (!recipients.empty()) composer->setToRecipients(recipients);
  presentViewController(composer, true, nullptr);
}

void PreferencesViewController::sendMail() {
  presentMailComposer(kProductName, ShareText(), {}, true);
}

void PreferencesViewController::sendsupport() {
  presentMailComposer(std::string("Support ") + kProductName, "", {kSupportAddress}, false);
}

void PreferencesViewController::sendSMS() {
  const Platform& platform = Platform::current();
  std::shared_ptr<MessageComposer> composer = platform.messaging->makeMessageComposer();
  // Both a composer and the ability to send texts are required; otherwise choosing the row does
  // nothing.
  if (!composer || !platform.messaging->canSendText()) return;
  composer->setBody(ShareText());
  std::shared_ptr<PreferencesViewController> self =
      std::static_pointer_cast<PreferencesViewController>(weak_from_this().lock());
  composer->setMessageComposeDelegate(std::shared_ptr<MessageComposeDelegate>(self));
  presentViewController(composer, true, nullptr);
}

// A composer that reports twice, or after it was closed, must not close this
// screen instead: only the composer on screen is dismissed.
void PreferencesViewController::mailComposeControllerDidFinish(MailComposer& composer,
                                                               MailComposeResult,
                                                               const std::string&) {
  if (presentedViewController().get() == &composer) dismissViewControllerAnimated(true, nullptr);
}

void PreferencesViewController::messageComposeViewControllerDidFinish(MessageComposer& composer,
                                                                      int result) {
  switch (result) {
    case kMessageComposeCancelled:
      PlatformLog("Result: canceled");
      break;
    case kMessageComposeSent:
      PlatformLog("Result: sent");
      break;
    case kMessageComposeFailed:
      PlatformLog("Result: failed");
      break;
    // Any result besides the three known ones is logged as "not sent".
    default:
      PlatformLog("Result: not sent");
      break;
  }
  if (presentedViewController().get() == &composer) dismissViewControllerAnimated(true, nullptr);
}

}  // namespace humvolt
