#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// What a checked configuration value may be, and what stands in for one that is not.
class QVXBeaconValueRange {
 public:
  virtual ~QVXBeaconValueRange() = default;
  virtual platform::Value sanitizeValue(const platform::Value& value) const = 0;
  virtual const platform::ValueArray& possibleValues() const = 0;
  virtual const platform::Value& fallback() const = 0;
};

// Numbers: a set of allowed values (numeric equality: 1, 1.0 and true are equal) or, with exactly
// two entries and not asValues, the closed range between them. Text is read by its leading
// integer first; an accepted number keeps its kind.
class QVXNumberRange final : public QVXBeaconValueRange {
 public:
  static std::shared_ptr<QVXNumberRange> numberRangeWithFallback(platform::Value fallback,
                                                                 platform::ValueArray range);
  static std::shared_ptr<QVXNumberRange> numberRangeWithFallbackValues(platform::Value fallback,
                                                                       platform::ValueArray values);

  platform::Value sanitizeValue(const platform::Value& value) const override;
  bool checkValue(const platform::Value& number) const;
  const platform::ValueArray& possibleValues() const override { return possibleValues_; }
  const platform::Value& fallback() const override { return fallback_; }
  bool asValues() const { return asValues_; }

 private:
  bool asValues_ = false;
  platform::ValueArray possibleValues_;
  platform::Value fallback_;
};

// Text from a set of allowed words, compared ignoring letter case; an accepted text keeps its case.
// A number is read by its decimal text.
class QVXStringRange final : public QVXBeaconValueRange {
 public:
  static std::shared_ptr<QVXStringRange> stringRangeWithFallback(platform::Value fallback,
                                                                 platform::ValueArray values);

  platform::Value sanitizeValue(const platform::Value& value) const override;
  bool checkValue(const std::string& text) const;
  const platform::ValueArray& possibleValues() const override { return possibleValues_; }
  const platform::Value& fallback() const override { return fallback_; }

 private:
  platform::ValueArray possibleValues_;
  platform::Value fallback_;
};

using QVXBeaconValueRanges = std::map<std::string, std::shared_ptr<QVXBeaconValueRange>, std::less<>>;

// Repairs a configuration answer before it is read: every checked value out of range or of the
// wrong kind gets its fallback, unknown top-level keys are dropped. A part that is not an object
// is dropped too.
class QVXBeaconResponseSanitizer {
 public:
  static platform::ValueDict sanitizeDict(const platform::Value& answer);
  static std::optional<platform::ValueDict> sanitizeAppConfig(const platform::Value* part);
  static std::optional<platform::ValueDict> sanitizeZazozaVozivConfig(const platform::Value* part);
  static std::optional<platform::ValueDict> sanitizeDynamicConfig(const platform::Value* part);
  static platform::ValueDict sanitizeDict(const platform::ValueDict& dict,
                                          const QVXBeaconValueRanges& ranges);
};

}  // namespace qvx
