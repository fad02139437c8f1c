// The C entry points of host suites and callbacks, made from the member functions that serve
// them. A suite table is written as
//
//   const PF_PathQuerySuite1 kQuery{SuiteEntry<&MaskServer::NumPaths>, ...};
//
// and each entry, called by the module with an effect reference first, finds the object of
// the member's class attached to the host that the reference names (Host::Attach) and calls
// the member with the remaining arguments. Without such an object, or without a reference, the
// call answers PF_Err_BAD_CALLBACK_PARAM. Suites whose functions take an object's own opaque
// reference first (the drawing suites) use ObjectEntry, which treats the reference as the
// object.
#pragma once

#include "host/core/host.h"

namespace tavro::host {

namespace suite_entry {

template <auto Member>
struct Traits;
template <class Object, class R, class... Args, R (Object::*Member)(Args...)>
struct Traits<Member> {
  static R FromEffectRef(PF_ProgPtr effect_ref, Args... args) {
    Object* object = effect_ref == nullptr ? nullptr : Host::FromRef(effect_ref)->Service<Object>();
    if (object == nullptr) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
    return (object->*Member)(args...);
  }
  static R FromCurrentHost(Args... args) {
    Host* host = Host::Current();
    Object* object = host == nullptr ? nullptr : host->Service<Object>();
    if (object == nullptr) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
    return (object->*Member)(args...);
  }
  template <class Ref>
  static R FromObjectRef(Ref ref, Args... args) {
    Object* object = reinterpret_cast<Object*>(ref);
    if (object == nullptr) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
    return (object->*Member)(args...);
  }
};
template <class Object, class R, class... Args, R (Object::*Member)(Args...) const>
struct Traits<Member> {
  static R FromEffectRef(PF_ProgPtr effect_ref, Args... args) {
    const Object* object =
        effect_ref == nullptr ? nullptr : Host::FromRef(effect_ref)->Service<Object>();
    if (object == nullptr) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
    return (object->*Member)(args...);
  }
  template <class Ref>
  static R FromObjectRef(Ref ref, Args... args) {
    const Object* object = reinterpret_cast<const Object*>(ref);
    if (object == nullptr) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
    return (object->*Member)(args...);
  }
};

}  // namespace suite_entry

template <auto Member>
inline constexpr auto SuiteEntry = &suite_entry::Traits<Member>::FromEffectRef;

template <auto Member>
inline constexpr auto CurrentHostEntry = &suite_entry::Traits<Member>::FromCurrentHost;

template <auto Member, class Ref>
inline constexpr auto ObjectEntry = &suite_entry::Traits<Member>::template FromObjectRef<Ref>;

}  // namespace tavro::host
