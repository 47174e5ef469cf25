#pragma once
// Instance access of the library's process-wide objects: created on first
// use, registered with the singleton registry, destroyed at program end.
#include <atomic>

#include "support/lists/tobject.h"

namespace support {

// The registry side (object_tools.cpp).
int32_t register_singleton(TObject* object);
// Takes the object out of the registry without destroying it (the object is
// being destroyed already).
bool release_singleton(TObject* object);
[[noreturn]] void raise_illegal_request(int request);

// Lets AccessInstance reach a constructor other callers cannot.
struct singleton_key {
  explicit singleton_key() = default;
};

// Mix-in for class T: T gets AccessInstance/Instance; T's destructor calls
// singleton_destroyed(this).
template <class T>
class t_singleton {
 public:
  // 0: the current instance or none; 1: the instance, created first if there
  // is none; 2: forget the instance; anything else raises.
  static T* AccessInstance(int request) {
    switch (request) {
      case 0:
        return instance_.load();
      case 1:
        if (!instance_.load()) {
          T* created = new T(singleton_key{});
          instance_.store(created);
          register_singleton(created);
        }
        return instance_.load();
      case 2:
        instance_.store(nullptr);
        return nullptr;
      default:
        raise_illegal_request(request);
    }
  }
  static T* Instance() { return AccessInstance(1); }

 protected:
  static void singleton_destroyed(T* self) {
    release_singleton(self);
    if (instance_.load() == self) AccessInstance(2);
  }

 private:
  inline static std::atomic<T*> instance_{nullptr};
};

}  // namespace support
