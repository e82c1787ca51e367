// Names of the actions that selections of table and collection cells open, with the title
// inference of table cells from their labels.

#include <algorithm>
#include <cmath>
#include <utility>

#include "agent/classic/Quorvane/Instrumentation/qvx_color_helpers.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_custom_names.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using namespace action_manager_detail;
using namespace touch_detail;
using platform::Id;

namespace {

// Index at which the position bonus runs out: a label found twentieth or later gets none.
constexpr double kPositionCap = 20.0;
constexpr double kFontSizeDivisor = 28.0;
// Widening 0.3f keeps its single-precision rounding, so the weight is not exactly the double 0.3;
// changing the literal could reorder labels whose scores nearly tie.
constexpr double kFontSizeWeight = static_cast<double>(0.3f);
constexpr double kPositionWeight = static_cast<double>(0.2f);
constexpr double kContrastWeight = 0.5;
constexpr double kShortTextPenalty = 1.0;
constexpr float kFontWeightWeight = 0.1f;

// Counts UTF-16 units from the lead bytes of UTF-8 text. A four-byte sequence becomes a surrogate
// pair and counts as 2, so one emoji passes the two-unit test in score() while a lone "A" or "é"
// does not.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += width == 4 ? 2 : 1;
    i += width;
  }
  return units;
}

// Rates a label as the likely title of its cell; higher is better. A 28-point label of regular
// weight with full contrast, found first, gets 0.3 + 0.5 + 0.2 = 1.0.
double score(const platform::UILabel& label, std::size_t index) {
  const auto font = label.font();
  const double size = font ? font->pointSize() / kFontSizeDivisor * kFontSizeWeight : 0;
  const double contrast = UILabelQVX::qvx_contrastRatio(label) * kContrastWeight;
  // Falls linearly with the search index: 0.2 for index 0, 0.15 for index 5, 0 from index 20 on.
  const double position =
      (1 - std::min(static_cast<double>(static_cast<float>(index)), kPositionCap) / kPositionCap) *
      kPositionWeight;
  // The penalty of 2 outweighs what size, contrast and position usually add up to, so an empty or
  // one-character label wins mainly when the others are just as short.
  const double shortText =
      (utf16Length(label.text().value_or("")) < 2 ? -2.0 : 0.0) * kShortTextPenalty;
  const float weightTrait =
      font && font->weightTrait() ? static_cast<float>(*font->weightTrait()) : 0.0f;
  const double weight = static_cast<double>(weightTrait * kFontWeightWeight);
  return size + contrast + position + shortText + weight;
}

// Position tail of a name: section 2, item 5 gives " @2:5", and a null index path gives " @-1:-1".
std::string suffix(const std::shared_ptr<platform::NSIndexPath>& indexPath) {
  return platform::format(" @%ld:%ld", static_cast<long>(indexPath ? indexPath->section() : -1),
                          static_cast<long>(indexPath ? indexPath->item() : -1));
}

Id nextResponder(const Id& responder) {
  return responder ? platform::msgSend<Id>(responder, QVX_SEL("nextResponder")) : nullptr;
}

// The walk up from `start` to a responder that is exactly a navigation controller; the last
// view controller met on the way goes to `lastController`.
bool findNavigationController(const Id& start, std::shared_ptr<platform::UIViewController>* last) {
  // The walk ends with false once the responder chain runs out; `last` may have been filled by
  // then, and keeps its old value if no view controller was met.
  for (Id r = start; r; r = nextResponder(r)) {
    // Tested before the cast below, so the navigation controller that ends the walk is never
    // stored in `last`. A subclass of it does not end the walk and is recorded like other view
    // controllers.
    if (r->isMemberOfClass(platform::UINavigationController::staticClass())) return true;
    if (auto vc = std::dynamic_pointer_cast<platform::UIViewController>(r); vc && last) *last = vc;
  }
  return false;
}

// The navigation item's title, or when that is unset the controller's own.
std::optional<std::string> screenTitle(const std::shared_ptr<platform::UIViewController>& vc) {
  if (!vc) return std::nullopt;
  if (auto title = vc->navigationItem()->title()) return title;
  return vc->titleIfSet();
}

bool create(const std::string& name) {
  return QVXInternalActionManager::createNewAutoUserActionWithName(name, false, false);
}

}  // namespace

// Collects labels in the order that score() rewards: the view's own labels from last subview to
// first, then those of nested containers from first to last. Subviews [L1, V(L3), L2, W(L4)] give
// L2, L1, L3, L4. Levels 0 to 3 are searched, which bounds the recursion, and a label's own
// subviews are not entered.
std::vector<std::shared_ptr<platform::UILabel>> QVXInternalActionManager::labelsInView(
    const std::shared_ptr<platform::UIView>& view, int32_t depth) {
  std::vector<std::shared_ptr<platform::UILabel>> labels;
  if (depth >= 4 || !view) return labels;
  std::vector<std::shared_ptr<platform::UIView>> containers;
  const auto subviews = view->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto label = std::dynamic_pointer_cast<platform::UILabel>(*it)) {
      labels.push_back(label);
    } else if (!(*it)->subviews().empty()) {
      containers.push_back(*it);
    }
  }
  // The containers were gathered back to front, so walking them in reverse restores subview order.
  for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
    const auto inner = labelsInView(*it, depth + 1);
    labels.insert(labels.end(), inner.begin(), inner.end());
  }
  return labels;
}

// Picks the text of the best-rated label below the content view. There is no second choice: if the
// winner has no text, the result has none either, and a null cell gives no title.
QVXInternalActionManager::Text QVXInternalActionManager::inferedTitleForCell(
    const std::shared_ptr<platform::UITableViewCell>& cell) {
  const auto labels = cell ? labelsInView(cell->contentView(), 0)
                           : std::vector<std::shared_ptr<platform::UILabel>>();
  std::vector<std::pair<std::size_t, double>> ranked;
  // The index is kept beside the score because sorting moves the pairs, and the winner must still
  // be found in `labels`.
  for (std::size_t i = 0; i < labels.size(); ++i) ranked.emplace_back(i, score(*labels[i], i));
  // Descending score, ties in search order, undefined scores last.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // A plain > would make NaN equal to every score, which is not a valid ordering for
    // stable_sort. These two tests, in this order, put NaN behind all numbers.
    if (std::isnan(a.second)) return false;
    if (std::isnan(b.second)) return true;
    return a.second > b.second;
  });
  QVXLogAll(autoAction, "Cell title inference found %lu candidates",
         static_cast<unsigned long>(ranked.size()));
  Text title;
  if (!ranked.empty()) title = labels[ranked.front().first]->text();
  QVXLogAll(autoAction, "Cell title inference result: %@", title.value_or(""));
  return title;
}

// Chooses the action name from the most specific source to the least: attached custom name,
// generic name under privacy, the cell's own text label, then screen title or inferred text. An
// empty string (no cell) and an absent value both make checkTableViewTap() open no action.
QVXInternalActionManager::Text QVXInternalActionManager::titleForTableCellAction(
    const std::shared_ptr<platform::UITableView>& tableView,
    const std::shared_ptr<platform::NSIndexPath>& indexPath) {
  const std::string tail = suffix(indexPath);
  const auto cell = tableView ? tableView->cellForRowAtIndexPath(indexPath) : nullptr;
  if (!cell) return std::string();
  // Comes before the privacy test, so an attached name is used even when UI text is withheld. It
  // carries no position tail.
  if (const auto custom = qvxAttachedCustomName(cell.get(), QVXCustomNameKind::tableCell)) {
    return custom->empty() ? std::string("Touch on TableViewCell")
                           : platform::format("Touch on TableViewCell %@", *custom);
  }
  // Must stay above the code that reads labels and titles, since none of that text may enter the
  // name under this setting.
  if (uiActionNamePrivacy()) return std::string("Touch on TableViewCell");
  if (const auto label = cell->existingTextLabel()) {
    if (const auto text = label->text(); text && !text->empty()) {
      return platform::format("Touch on TableViewCell %@", *text) + tail;
    }
  }
  const Text inferred = inferedTitleForCell(cell);
  const bool inferredText = inferred && !inferred->empty();
  // The search starts at the table's next responder, which is also inspected on its own below, as
  // the more list or as the controller whose title is used.
  const Id first = nextResponder(tableView);
  std::shared_ptr<platform::UIViewController> lastController;
  const bool navigation = findNavigationController(first, &lastController);
  const bool tableExcluded = isExcluded(kTableView);
  const bool moreList = classNameOf(first) == "UIMoreListController";
  // Without a navigation controller there is no screen title to use. Here the more list gets a
  // name without position, other tables need an inferred title, and when none exists no action is
  // opened.
  if (!navigation || tableExcluded) {
    if (moreList && !isExcluded(kTabBar)) {
      return inferredText ? platform::format("Touch on TableViewCell %@", *inferred)
                          : std::string("Touch on TableViewCell more");
    }
    if (inferred && !tableExcluded) {
      return platform::format("Touch on TableViewCell %@", *inferred) + tail;
    }
    return std::nullopt;
  }
  std::optional<std::string> title;
  // A controller directly behind the table supplies the title itself. A search results table or
  // the more list takes it from the last controller met below the navigation controller. Other
  // tables go on to the inferred text.
  if (auto vc = std::dynamic_pointer_cast<platform::UIViewController>(first)) {
    title = screenTitle(vc);
  } else if (classNameOf(tableView) == "UISearchResultsTableView" || moreList) {
    title = screenTitle(lastController);
  }
  // The screen title outranks the cell's inferred text: item 3 of section 0 on a screen titled
  // "Settings" becomes "Touch on TableViewCell Settings @0:3".
  if (title) return platform::format("Touch on TableViewCell %@", *title) + tail;
  if (inferredText) return platform::format("Touch on TableViewCell %@", *inferred) + tail;
  return "Touch on TableViewCell" + tail;
}

void QVXInternalActionManager::checkTableViewTap(
    const std::shared_ptr<platform::UITableView>& tableView,
    const std::shared_ptr<platform::NSIndexPath>& indexPath) {
  const Text name = titleForTableCellAction(tableView, indexPath);
  if (name && !name->empty()) create(*name);
}

// Names a collection cell tap by custom name, then screen title, then position alone. Unlike the
// table path it does not infer text from labels, and a cell that cannot be found still leads to an
// action.
void QVXInternalActionManager::checkCollectionViewTap(
    const std::shared_ptr<platform::UICollectionView>& collectionView,
    const std::shared_ptr<platform::NSIndexPath>& indexPath) {
  if (filterSwiftUIActionDuplicates()) return;
  const auto cell = collectionView ? collectionView->cellForItemAtIndexPath(indexPath) : nullptr;
  if (cell) {
    if (const auto custom = qvxAttachedCustomName(cell.get(), QVXCustomNameKind::collectionCell)) {
      create(custom->empty() ? std::string("Touch on CollectionViewCell")
                             : platform::format("Touch on CollectionViewCell %@", *custom));
      return;
    }
  }
  const std::string tail = suffix(indexPath);
  const Id first = nextResponder(collectionView);
  if (!findNavigationController(first, nullptr)) {
    create("Touch on CollectionViewCell" + tail);
    return;
  }
  // Looks at most one responder further than the collection view's next one, which covers a
  // collection view placed directly in a controller's root view. Deeper nesting yields no title
  // and so the generic name.
  const Id screen = std::dynamic_pointer_cast<platform::UIViewController>(first)
                        ? first
                        : nextResponder(first);
  const auto title = screenTitle(std::dynamic_pointer_cast<platform::UIViewController>(screen));
  // Under privacy the title is left out but the position tail stays.
  if (title && !uiActionNamePrivacy()) {
    create(platform::format("Touch on CollectionViewCell %@", *title) + tail);
  } else {
    create("Touch on CollectionViewCell" + tail);
  }
}

}  // namespace qvx
