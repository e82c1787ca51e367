/*
 * Attaches an app's own name to a control, table cell or collection cell and reads it back for
 * action naming. The setters wrap the sanitized text in a runtime object and store it on the
 * element as an associated object, so the name goes away with its element and no table is kept
 * here. Setter and reader must use the same key for a kind of element. One reader searches under
 * all three keys and passes over empty texts, while the other looks under one key and reports an
 * empty text too.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_custom_names.h"

#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "platform/uikit/ui_control.h"

namespace qvx {
namespace {

// The association keys, one per kind of element.
const char quorvaneInstrumentingCustomNameKey = 0;
// The address of a key identifies the association and its value plays no part, so the three keys
// must stay separate variables.
const char quorvaneInstrumentingCustomTableCellNameKey = 0;
const char quorvaneInstrumentingCustomCollectionCellNameKey = 0;

// The attached custom name: a runtime object holding the text.
class QVXCustomName : public platform::NSObject {
  QVX_OBJECT(QVXCustomName)
 public:
  static std::shared_ptr<QVXCustomName> make(std::string text) {
    auto name = platform::create<QVXCustomName>(staticClass());
    name->text_ = std::move(text);
    return name;
  }
  const std::string& text() const { return text_; }

 protected:
  QVXCustomName() = default;

 private:
  std::string text_;
};

QVX_DEFINE_CLASS(QVXCustomName, "QVXCustomName", platform::NSObject) { (void)builder; }

void attachName(const platform::Object* element, const void* key,
                const std::optional<platform::Value>& name) {
  if (!element) return;
  // Stays null when no name is given, and storing null removes the earlier association.
  platform::Id value;
  if (name) {
    // Text that the sanitizer turns into nothing is attached as an empty name, which getTitle
    // treats differently from a missing one.
    value = QVXCustomName::make(qvx_sanitizeString(*name, nullptr).value_or(""));
  }
  platform::objc_setAssociatedObject(element, key, value, platform::OBJC_ASSOCIATION_RETAIN);
}

}  // namespace

void qvxCustomControlName(const std::shared_ptr<platform::UIControl>& control,
                          const std::optional<platform::Value>& name) {
  attachName(control.get(), &quorvaneInstrumentingCustomNameKey, name);
}

void qvxCustomCellName(const std::shared_ptr<platform::UITableViewCell>& cell,
                       const std::optional<platform::Value>& name) {
  attachName(cell.get(), &quorvaneInstrumentingCustomTableCellNameKey, name);
}

void qvxCustomCellName(const std::shared_ptr<platform::UICollectionViewCell>& cell,
                       const std::optional<platform::Value>& name) {
  attachName(cell.get(), &quorvaneInstrumentingCustomCollectionCellNameKey, name);
}

std::optional<std::string> qvxCustomNameOf(const platform::Id& element) {
  // The first non-empty name wins, in the order control, table cell, collection cell.
  for (const void* key : {static_cast<const void*>(&quorvaneInstrumentingCustomNameKey),
                          static_cast<const void*>(&quorvaneInstrumentingCustomTableCellNameKey),
                          static_cast<const void*>(&quorvaneInstrumentingCustomCollectionCellNameKey)}) {
    if (auto name = std::dynamic_pointer_cast<QVXCustomName>(
            platform::objc_getAssociatedObject(element, key));
        name && !name->text().empty()) {
      return name->text();
    }
  }
  return std::nullopt;
}

std::optional<std::string> qvxAttachedCustomName(const platform::Object* element,
                                                 QVXCustomNameKind kind) {
  // The last branch takes every kind not named before it, so a new enum value would silently use
  // the collection cell key.
  const void* key = kind == QVXCustomNameKind::control     ? &quorvaneInstrumentingCustomNameKey
                    : kind == QVXCustomNameKind::tableCell ? &quorvaneInstrumentingCustomTableCellNameKey
                                                           : &quorvaneInstrumentingCustomCollectionCellNameKey;
  const auto name =
      std::dynamic_pointer_cast<QVXCustomName>(platform::objc_getAssociatedObject(element, key));
  if (!name) return std::nullopt;
  return name->text();
}

}  // namespace qvx
