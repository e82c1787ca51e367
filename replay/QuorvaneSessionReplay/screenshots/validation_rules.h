#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"

namespace qvx::replay {

// The screenshot rules. Each takes a view (NotMaskedLayerRule a layer) and throws its own error
// when the input fails. Identifier tests are case-sensitive substring tests on the view's
// accessibility identifier; a view without one passes them, and an empty or blank identifier in
// the masked or non-masked list matches no view.

// Generates the boilerplate of a rule without fields.
#define QVX_PLAIN_RULE(Name)                                              \
  class Name final : public ValidationProtocol {                          \
   public:                                                                \
    std::shared_ptr<ValidationProtocol> copy() const override {           \
      return std::make_shared<Name>();                                    \
    }                                                                     \
    void validate(const platform::Id& input) const override;              \
  }

// A secure input view (isSecureTextEntry, or secure earlier in the editing under way) fails:
// VisibleValidationError.secureInputView.
QVX_PLAIN_RULE(NotSecureInputViewRule);
// An identifier holding "data-qvrum-mask" fails: containsDefaultMaskingKey.
QVX_PLAIN_RULE(NotContainsDefaultMaskingKeyRule);
// A React Native nativeID (nativeId, else nativeID, sent only when the method answers an object)
// holding "data-qvrum-mask" fails: containsReactNativeMaskingNativeID.
QVX_PLAIN_RULE(NotContainsReactNativeNativeIDRule);
// A view whose window is nil, unless it is a window itself: windowIsNil.
QVX_PLAIN_RULE(NotNilWindowValidationRule);
// A hidden or translucent view: isTransparent.
QVX_PLAIN_RULE(NonTransparentValidationRule);

#undef QVX_PLAIN_RULE

// An identifier holding an element of the masked list: containsMaskedKey.
class NotContainsMaskedKeyRule final : public ValidationProtocol {
 public:
  explicit NotContainsMaskedKeyRule(std::shared_ptr<MasklistDataSource> masklist)
      : masklist_(std::move(masklist)) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NotContainsMaskedKeyRule>(masklist_);
  }
  void validate(const platform::Id& input) const override;

 private:
  std::shared_ptr<MasklistDataSource> masklist_;
};

// An identifier holding an element of the non-masked list: containsNonMaskedKey.
class NotContainsNonMaskedKeyRule final : public ValidationProtocol {
 public:
  explicit NotContainsNonMaskedKeyRule(std::shared_ptr<NonMasklistDataSource> nonMaskedlist)
      : nonMaskedlist_(std::move(nonMaskedlist)) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NotContainsNonMaskedKeyRule>(nonMaskedlist_);
  }
  void validate(const platform::Id& input) const override;

 private:
  std::shared_ptr<NonMasklistDataSource> nonMaskedlist_;
};

// A view that matches a class condition: maskedView.
class NotMaskedViewRule final : public ValidationProtocol {
 public:
  explicit NotMaskedViewRule(std::shared_ptr<MasklistDataSource> maskListDataSource)
      : maskListDataSource_(std::move(maskListDataSource)) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NotMaskedViewRule>(maskListDataSource_);
  }
  void validate(const platform::Id& input) const override;

 private:
  std::shared_ptr<MasklistDataSource> maskListDataSource_;
};

// A layer that matches a class condition: maskedLayer. Also the rule of the image-layer walk.
class NotMaskedLayerRule final : public ValidationProtocol, public LayerValidationRule {
 public:
  explicit NotMaskedLayerRule(std::shared_ptr<MasklistDataSource> maskListDataSource)
      : maskListDataSource_(std::move(maskListDataSource)) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NotMaskedLayerRule>(maskListDataSource_);
  }
  void validate(const platform::Id& input) const override;
  void validate(const CALayer& layer) const override;

 private:
  std::shared_ptr<MasklistDataSource> maskListDataSource_;
};

// The rules of the image-layer walk: one NotMaskedLayerRule over `maskListDataSource`.
LayerRules notMaskedLayerRules(std::shared_ptr<MasklistDataSource> maskListDataSource);

// A view whose window rectangle misses the bounds of the image data source's window, or any view
// while there is no window: notInsideScreenBounds.
class IsInsideScreenBoundsValidationRule final : public ValidationProtocol {
 public:
  explicit IsInsideScreenBoundsValidationRule(
      std::shared_ptr<ImageDataSourceProtocol> imageDataSource)
      : imageDataSource_(std::move(imageDataSource)) {}

  const std::shared_ptr<ImageDataSourceProtocol>& imageDataSource() const {
    return imageDataSource_;
  }

  // The copy shares the image data source: it is an object, not part of the value.
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<IsInsideScreenBoundsValidationRule>(imageDataSource_);
  }
  void validate(const platform::Id& input) const override;

 private:
  std::shared_ptr<ImageDataSourceProtocol> imageDataSource_;
};

// Each view up the responder chain (to the first responder that is no view) must pass the
// not-masked validator and, outside React Native apps (the flavour read anew for each ancestor),
// the non-transparent one; the first error is the rule's.
class ParentViewScreenshotableRule final : public ValidationProtocol {
 public:
  ParentViewScreenshotableRule(std::shared_ptr<ValidationProtocol> notMaskedValidator,
                               std::shared_ptr<ValidationProtocol> nonTransparentValidator)
      : notMaskedValidator_(std::move(notMaskedValidator)),
        nonTransparentValidator_(std::move(nonTransparentValidator)) {}

  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }
  const std::shared_ptr<ValidationProtocol>& nonTransparentValidator() const {
    return nonTransparentValidator_;
  }

  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<ParentViewScreenshotableRule>(
        notMaskedValidator_ ? notMaskedValidator_->copy() : nullptr,
        nonTransparentValidator_ ? nonTransparentValidator_->copy() : nullptr);
  }
  void validate(const platform::Id& input) const override;

 private:
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
  std::shared_ptr<ValidationProtocol> nonTransparentValidator_;
};

}  // namespace qvx::replay
