/*
 * Checks how a tapped table or collection cell gets the name of its user action. For table cells a
 * name set by the app comes first, then the cell's standard label, the title of the navigation
 * item, the title of the controller, and last the best scored label inside the cell. Names taken
 * from the interface usually carry the section and row, while names set by the app do not. The
 * tests build a small view tree and either ask for the name directly or send a tap and read the
 * names collected in `created`.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Startup/quorvane_swiftui.h"
#include "tests/agent/classic/Instrumentation/touch_fixture.h"

namespace qvx::testing {
namespace {

using namespace platform;

// The defaults describe an ordinary label, black at 17 points, so a test states just the property
// whose effect on the score it examines.
std::shared_ptr<UILabel> label(const std::string& text, double size = 17, double weight = 0,
                               std::shared_ptr<UIColor> color = UIColor::blackColor()) {
  auto made = UILabel::make(text);
  made->setFont(UIFont::systemFontOfSize(size, weight));
  made->setTextColor(std::move(color));
  return made;
}

// Wraps `inner` in that many plain views. With 3 levels, a label ends up on the fourth level of
// the view that the result is added to.
std::shared_ptr<UIView> nest(const std::shared_ptr<UIView>& inner, int levels) {
  std::shared_ptr<UIView> outer = inner;
  for (int i = 0; i < levels; ++i) {
    auto wrapper = UIView::make();
    wrapper->addSubview(outer);
    outer = wrapper;
  }
  return outer;
}

std::shared_ptr<UITableViewCell> tableCell() {
  return UIView::make<UITableViewCell>(UITableViewCell::staticClass());
}

class CellNamingTest : public TouchTest {
 protected:
  // A table showing `cell` at 0:2 as the root view of a controller, inside a navigation
  // controller (of class `navClass`) unless `navClass` is null.
  std::shared_ptr<UITableView> screen(const std::shared_ptr<UITableViewCell>& cell,
                                      Class* navClass = UINavigationController::staticClass(),
                                      Class* tableClass = UITableView::staticClass()) {
    auto table = UIView::make<UITableView>(tableClass);
    // No other position gets a cell, so asking nameAt for another row tests the case of a missing
    // cell.
    table->setCell(NSIndexPath::make(0, 2), cell);
    // Kept in members so that the controllers outlive this call while the test asks for names.
    controller_ = UIViewController::make();
    controller_->setView(table);
    // Without a navClass, nav_ keeps its old value, which belongs to an earlier screen and not to
    // this controller.
    if (navClass) nav_ = UINavigationController::make(controller_, navClass);
    return table;
  }
  Manager::Text nameAt(const std::shared_ptr<UITableView>& table, int64_t row = 2) {
    return Manager::titleForTableCellAction(table, NSIndexPath::make(0, row));
  }

 public:
  // Public because the row lambdas below reach it through a reference to CellNamingTest, which
  // protected access from the derived test class would not permit.
  std::shared_ptr<UIViewController> controller_;
  std::shared_ptr<UINavigationController> nav_;
};

TEST_F(CellNamingTest, LabelSearchGoesFrontToBackAndFourLevelsDeep) {
  auto content = UIView::make();
  auto back = label("back");
  auto hidden = label("hidden");
  hidden->setHidden(true);
  auto empty = UILabel::make();
  content->addSubview(back);
  content->addSubview(nest(label("deep4"), 3));
  content->addSubview(nest(label("deep5"), 4));
  content->addSubview(hidden);
  content->addSubview(empty);
  std::vector<std::string> found;
  for (const auto& l : Manager::labelsInView(content, 0)) found.push_back(l->text().value_or("-"));
  // Labels directly in the view come first, the last added being the front-most, and nested ones
  // follow, so back precedes deep4 although it lies behind it. Hidden labels and labels without
  // text are listed too. The label deep5 sits on the fifth level and is not found.
  EXPECT_EQ(found, (std::vector<std::string>{"-", "hidden", "back", "deep4"}));
}

TEST_F(CellNamingTest, TheBestScoredLabelNamesTheCell) {
  auto cell = tableCell();
  const auto grey = UIColor::colorWithWhite(0.7854, 1);  // contrast score about 0.6
  auto small = label("Organic whole", 12, 0.3, grey);
  auto single = label("X", 20);
  auto title = label("Milk", 17);
  // Added from back to front, which gives Milk index 0, Organic whole index 1 and X index 2.
  cell->contentView()->addSubview(single);
  cell->contentView()->addSubview(small);
  cell->contentView()->addSubview(title);  // front-most: index 0
  EXPECT_EQ(Manager::inferedTitleForCell(cell), "Milk");
  EXPECT_EQ(linesWith("Cell title inference found 3 candidates").size(), 1u);
  title->removeFromSuperview();
  // The small grey text still beats a single letter at 20 points, so size does not make up for
  // such a short text. X is chosen below once nothing else is left.
  EXPECT_EQ(Manager::inferedTitleForCell(cell), "Organic whole");
  small->removeFromSuperview();
  EXPECT_EQ(Manager::inferedTitleForCell(cell), "X");
  single->removeFromSuperview();
  EXPECT_EQ(Manager::inferedTitleForCell(cell), std::nullopt);

  // Positions from 20 on score alike, so a slightly heavier label at 25 beats one at 20.
  for (int i = 0; i < 26; ++i) {
    // The fillers are single characters, which score low, so the contest is between the two longer
    // texts.
    const std::string text = i == 20 ? "At20" : i == 25 ? "At25" : "-";
    auto l = label(text, 17, i == 25 ? 0.01 : 0);
    cell->contentView()->addSubview(l);
  }
  // The label added last is in front, which would put At25 at position 0. Taking the views out and
  // adding them back in reverse order gives each label the position of its loop index, so At20 is
  // at 20 and At25 at 25.
  auto reversed = cell->contentView()->subviews();
  for (auto& v : reversed) v->removeFromSuperview();
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) cell->contentView()->addSubview(*it);
  EXPECT_EQ(Manager::inferedTitleForCell(cell), "At25");
}

TEST_F(CellNamingTest, TableCellNames) {
  const struct Row {
    const char* what;
    std::function<void(CellNamingTest&, const std::shared_ptr<UITableViewCell>&)> arrange;
    bool navigation;
    Manager::Text expected;
  } rows[] = {
      {"custom name", [](auto&, const auto& c) { qvxCustomCellName(c, Value(std::string("Milk"))); },
       true, "Touch on TableViewCell Milk"},
      {"empty custom name", [](auto&, const auto& c) { qvxCustomCellName(c, Value(std::string())); },
       true, "Touch on TableViewCell"},
      {"standard label", [](auto&, const auto& c) { c->textLabel()->setText(std::string("Milk")); },
       true, "Touch on TableViewCell Milk @0:2"},
      {"navigation item title",
       [](auto& t, const auto& c) {
         // With the label, the item title and the controller title all present, the result
         // Groceries shows that the item title wins. The next row removes it, and Shop then wins
         // over Eggs.
         c->contentView()->addSubview(label("Eggs"));
         t.controller_->navigationItem()->setTitle(std::string("Groceries"));
         t.controller_->setTitle(std::string("Shop"));
       },
       true, "Touch on TableViewCell Groceries @0:2"},
      {"controller title",
       [](auto& t, const auto& c) {
         c->contentView()->addSubview(label("Eggs"));
         t.controller_->setTitle(std::string("Shop"));
       },
       true, "Touch on TableViewCell Shop @0:2"},
      {"empty title is a title",
       [](auto& t, const auto& c) {
         c->contentView()->addSubview(label("Eggs"));
         // An empty title ends the search just as a filled one does: Eggs is not used, and the
         // name has two spaces where the title would be.
         t.controller_->setTitle(std::string());
       },
       true, "Touch on TableViewCell  @0:2"},
      {"inferred label", [](auto&, const auto& c) { c->contentView()->addSubview(label("Eggs")); },
       true, "Touch on TableViewCell Eggs @0:2"},
      {"nothing", [](auto&, const auto&) {}, true, "Touch on TableViewCell @0:2"},
      {"inferred, no navigation",
       [](auto&, const auto& c) { c->contentView()->addSubview(label("Eggs")); }, false,
       "Touch on TableViewCell Eggs @0:2"},
      {"nothing, no navigation", [](auto&, const auto&) {}, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto cell = tableCell();
    auto table = screen(cell, row.navigation ? UINavigationController::staticClass() : nullptr);
    // Has to follow screen(), because some rows set titles on the controller that screen() has
    // just made.
    row.arrange(*this, cell);
    // A bare cell without a navigation controller gets no name, an absent value. The same cell
    // under one gets the generic name with its position.
    EXPECT_EQ(nameAt(table), row.expected);
  }
}

TEST_F(CellNamingTest, TableCellNamesInSpecialPlaces) {
  // Privacy hides every interface text, but not the app's own names.
  setProperties({{"QVXUIActionNamePrivacy", Value(true)}});
  auto cell = tableCell();
  cell->textLabel()->setText(std::string("Milk"));
  auto table = screen(cell);
  // The position is dropped along with the label text, so only the fixed part is left.
  EXPECT_EQ(nameAt(table), "Touch on TableViewCell");
  setProperties({{"QVXUIActionNamePrivacy", Value(false)}});

  // No cell, or no index path: no name at all.
  EXPECT_EQ(nameAt(table, 7), "");
  // A missing path gives an empty string here, not the absent value that a bare cell without
  // navigation gets.
  EXPECT_EQ(Manager::titleForTableCellAction(table, nullptr), "");
  Manager::checkTableViewTap(table, nullptr);
  EXPECT_TRUE(created.empty());

  // A navigation controller subclass does not end the walk.
  rt::ClassDefinition def;
  def.name = "ShopNavigationController";
  def.superclass = UINavigationController::staticClass();
  Class* shopNav = rt::registerClass(std::move(def));
  auto inSubclass = screen(tableCell(), shopNav);
  controller_->setTitle(std::string("Shop"));
  // Under a plain UINavigationController the title Shop would be found, as in the table of names
  // above. Under the subclass there is no name at all, so the exact class matters.
  EXPECT_EQ(nameAt(inSubclass), std::nullopt);

  // The "more" list of a tab bar controller.
  auto more = UIViewController::make(uikitClassNamed("UIMoreListController"));
  auto moreTable = UIView::make<UITableView>(UITableView::staticClass());
  auto moreCell = tableCell();
  moreTable->setCell(NSIndexPath::make(0, 2), moreCell);
  more->setView(moreTable);
  // The word more is the fallback for this list. A label found in the cell takes its place below,
  // and neither name carries a position.
  EXPECT_EQ(nameAt(moreTable), "Touch on TableViewCell more");
  moreCell->contentView()->addSubview(label("Settings"));
  EXPECT_EQ(nameAt(moreTable), "Touch on TableViewCell Settings");

  // Search results take the title of the controller below the navigation controller.
  for (const auto& [cls, expected] :
       std::vector<std::pair<Class*, std::string>>{
           {uikitClassNamed("UISearchResultsTableView"), "Touch on TableViewCell Results @0:2"},
           {UITableView::staticClass(), "Touch on TableViewCell @0:2"}}) {
    auto results = UIView::make<UITableView>(cls);
    results->setCell(NSIndexPath::make(0, 2), tableCell());
    auto host = UIViewController::make();
    host->setTitle(std::string("Results"));
    // The table is a subview here and not the root view as in screen(). An ordinary table in this
    // place gets no title, while the search results table takes the one from the host.
    host->view()->addSubview(results);
    // The variable is not read, but it keeps the host inside a navigation controller while the
    // name is worked out.
    auto resultsNav = UINavigationController::make(host);
    EXPECT_EQ(nameAt(results), expected);
  }
}

TEST_F(CellNamingTest, CollectionCellNames) {
  auto collection = UIView::make<UICollectionView>(UICollectionView::staticClass());
  collection->registerClass(UICollectionViewCell::staticClass(), "cell");
  const auto path = NSIndexPath::make(0, 3);
  // The cell is fetched for the path that is tapped below, so a name set on it later shows up in
  // those taps.
  auto cell = collection->dequeueReusableCell("cell", path);
  auto vc = UIViewController::make();
  vc->setView(collection);
  vc->navigationItem()->setTitle(std::string("Aisles"));

  // There is no navigation controller yet, so the title Aisles is not used; the same tap picks it
  // up once `nav` exists.
  Manager::checkCollectionViewTap(collection, path);
  // Unlike a table tap without a path, this one still creates an action, with -1 for both section
  // and item.
  Manager::checkCollectionViewTap(collection, nullptr);
  auto nav = UINavigationController::make(vc);
  Manager::checkCollectionViewTap(collection, path);
  setProperties({{"QVXUIActionNamePrivacy", Value(true)}});
  Manager::checkCollectionViewTap(collection, path);
  // Set while privacy is on: the app's own name is used all the same, and the position is left
  // out.
  qvxCustomCellName(cell, Value(std::string("Fruit")));
  Manager::checkCollectionViewTap(collection, path);
  qvxCustomCellName(cell, Value(std::string()));
  Manager::checkCollectionViewTap(collection, path);
  // One entry for each tap, in order. With privacy on, the fourth loses Aisles but keeps its
  // position, unlike a table cell, and the empty name set by the app leaves the fixed part alone.
  EXPECT_EQ(created, (std::vector<std::string>{
                         "Touch on CollectionViewCell @0:3", "Touch on CollectionViewCell @-1:-1",
                         "Touch on CollectionViewCell Aisles @0:3",
                         "Touch on CollectionViewCell @0:3", "Touch on CollectionViewCell Fruit",
                         "Touch on CollectionViewCell"}));

  setProperties({{"QVXFilterSwiftUIActionDuplicates", Value(true)}});
  Manager::checkCollectionViewTap(collection, path);
  // With the filter on, the same tap creates nothing, so the count stays at the six actions from
  // above.
  EXPECT_EQ(created.size(), 6u);
}

}  // namespace
}  // namespace qvx::testing
