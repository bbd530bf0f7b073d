// record.h - how the public API's records hold their fields: one pointer to a struct only the
// library sees (C::Fields), so that a field added later changes no layout a caller compiled in.
//
// The pointer is null while the record holds the defaults, so that a default record, and one a
// move left behind, allocate nothing: a getter then reads a default Fields made once, and the
// first setter allocates the record's own. A copy copies the fields (or stays null).
//
// The records' files define C::Fields and then, with the macros below, the constructors, the
// assignments, the destructor and each field's accessors as the public header names them: NAME()
// and set_NAME() for a number, flag, enum or pointer (SR_VALUE_FIELD); NAME(), set_NAME() and
// mutable_NAME() for a string, list, record or callable (SR_HELD_FIELD).
#pragma once

#include <cstdint>
#include <utility>

// tests/abi/ builds the library once more with STEREO_RATIO_ABI_TEST_ADDED_FIELDS, as a later 4.x
// would add fields: each record's fields then begin with one more (so that every other one moves),
// and Options and Result have one a program can set and read (added_option, added_figure).
#ifdef STEREO_RATIO_ABI_TEST_ADDED_FIELDS
#define SR_ABI_TEST_ADDED_FIELD int64_t abi_test_added_field = 0
#else
#define SR_ABI_TEST_ADDED_FIELD static_assert(true, "no field added")
#endif

namespace stereo_ratio::detail {

// The fields a record reads: its own, or the defaults while it has none.
template <typename Fields>
const Fields& read(const Fields* fields) {
  static const Fields kDefaults{};
  return fields != nullptr ? *fields : kDefaults;
}

// The fields a record changes: its own, made from the defaults when it has none.
template <typename Fields>
Fields& write(Fields*& fields) {
  if (fields == nullptr) fields = new Fields{};
  return *fields;
}

template <typename Fields>
Fields* copy_of(const Fields* fields) {
  return fields != nullptr ? new Fields(*fields) : nullptr;
}

}  // namespace stereo_ratio::detail

// The constructors, assignments and destructor of the record C: a default record holds no fields,
// a copy a copy of them, a moved-from one none again. C itself holds the pointer alone: its layout
// never changes.
#define SR_RECORD_LIFETIME(C)                                                       \
  static_assert(sizeof(C) == sizeof(void*), #C " holds one pointer");               \
  C::C() noexcept : fields_(nullptr) {}                                             \
  C::C(const C& other) : fields_(::stereo_ratio::detail::copy_of(other.fields_)) {} \
  C::C(C&& other) noexcept : fields_(std::exchange(other.fields_, nullptr)) {}      \
  C& C::operator=(const C& other) {                                                 \
    if (this != &other) {                                                           \
      Fields* copy = ::stereo_ratio::detail::copy_of(other.fields_);                \
      delete fields_;                                                               \
      fields_ = copy;                                                               \
    }                                                                               \
    return *this;                                                                   \
  }                                                                                 \
  C& C::operator=(C&& other) noexcept {                                             \
    if (this != &other) {                                                           \
      delete fields_;                                                               \
      fields_ = std::exchange(other.fields_, nullptr);                              \
    }                                                                               \
    return *this;                                                                   \
  }                                                                                 \
  C::~C() { delete fields_; }

// NAME() and set_NAME(value) of the field NAME of type T, held by value.
#define SR_VALUE_FIELD(C, T, NAME)                                         \
  T C::NAME() const { return ::stereo_ratio::detail::read(fields_).NAME; } \
  C& C::set_##NAME(T value) {                                              \
    ::stereo_ratio::detail::write(fields_).NAME = value;                   \
    return *this;                                                          \
  }

// NAME(), set_NAME(value) and mutable_NAME() of the field NAME of type T, a string, list, record
// or callable.
#define SR_HELD_FIELD(C, T, NAME)                                                 \
  const T& C::NAME() const { return ::stereo_ratio::detail::read(fields_).NAME; } \
  C& C::set_##NAME(T value) {                                                     \
    ::stereo_ratio::detail::write(fields_).NAME = std::move(value);               \
    return *this;                                                                 \
  }                                                                               \
  T& C::mutable_##NAME() { return ::stereo_ratio::detail::write(fields_).NAME; }
