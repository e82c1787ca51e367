#pragma once

#include <utility>

// A field with a getter and a setter of the same name ("name()" and "setName(value)").
#define QVX_PROPERTY(Type, name, setter)         \
 public:                                         \
  const Type& name() const { return name##_; }   \
  void setter(Type value) { name##_ = std::move(value); } \
                                                 \
 private:                                        \
  Type name##_{};
