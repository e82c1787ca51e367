#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"

namespace qvx::replay {

// The screenshot rules. Placeholders until the screenshot capture lands: they keep their fields;
// the checks come with it.

// A view may be captured when its parent passes the not-masked and non-transparent checks.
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

 private:
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
  std::shared_ptr<ValidationProtocol> nonTransparentValidator_;
};

// A view that is not transparent.
class NonTransparentValidationRule final : public ValidationProtocol {
 public:
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NonTransparentValidationRule>();
  }
};

// A view that is in a window.
class NotNilWindowValidationRule final : public ValidationProtocol {
 public:
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<NotNilWindowValidationRule>();
  }
};

// A view inside the bounds of the window the image data source gives.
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

 private:
  std::shared_ptr<ImageDataSourceProtocol> imageDataSource_;
};

}  // namespace qvx::replay
