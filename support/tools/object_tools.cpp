/*
 * Keeps lists of owned objects and, built on them, the process-wide registry of singletons. Each
 * registered object sits in a guard item that frees it when deleted; unregistering deletes both,
 * while releasing gives up ownership first and leaves the object alive. The registry is created on
 * first use and empties itself at program end.
 */
#include "support/tools/object_tools.h"

#include <cstdio>

#include "support/tools/conversions.h"

namespace support {

t_custom_object_guard::~t_custom_object_guard() { destroy_all(); }

void t_custom_object_guard::destroy_all() {
  // The count is read again on each pass, because an object's destructor may release other objects
  // and shorten the list.
  for (int32_t n = list_.count(); n > 0; n = list_.count()) {
    auto* item = dynamic_cast<TObject_item*>(list_.item_at(n - 1));
    if (!item) {
      list_.delete_at(n - 1);
      continue;
    }
    unregister_object(item->get_object());
  }
}

int32_t t_custom_object_guard::register_object(TObject* object) {
  // Null and objects already in the list are refused; a second item for the same object would free
  // it twice.
  if (!object || list_.find(object)) return -1;
  auto* item = new t_object_guard_item;
  item->set_object(object);
  return list_.add(item);
}

bool t_custom_object_guard::unregister_object(TObject* object) {
  TObject_item* item = list_.find(object);
  if (!item) return false;
  list_.remove(item);
  delete item;  // frees the object, whose destructor finds nothing to release
  return true;
}

bool t_custom_object_guard::release_object(TObject* object) {
  TObject_item* item = list_.find(object);
  if (!item) return false;
  list_.remove(item);
  // Must come before the delete, or the item would free the object with itself.
  item->set_owns_object(false);
  delete item;
  return true;
}

// Called here although the base destructor does it too: by then the virtual unregister_object()
// would be the base version, and count_ would not go down.
t_singelton_guard::~t_singelton_guard() { destroy_all(); }

int32_t t_singelton_guard::register_object(TObject* object) {
  const int32_t at = t_custom_object_guard::register_object(object);
  if (at >= 0) ++count_;
  return at;
}

bool t_singelton_guard::unregister_object(TObject* object) {
  if (!t_custom_object_guard::unregister_object(object)) return false;
  --count_;
  return true;
}

bool t_singelton_guard::release_object(TObject* object) {
  if (!t_custom_object_guard::release_object(object)) return false;
  --count_;
  return true;
}

namespace {

t_singelton_guard* g_registry = nullptr;

// Creates the registry on first use and destroys it (and with it every
// registered singleton, the last registered first) at program end.
struct registry_lifetime {
  registry_lifetime() { g_registry = new t_singelton_guard; }
  ~registry_lifetime() {
    // The objects destroyed now release themselves from the registry.
    g_registry->destroy_all();
    // Read after the objects are destroyed, so it is zero when each registration was matched by an
    // unregistration or a release.
    const int32_t left = g_registry->singleton_count();
    delete g_registry;
    g_registry = nullptr;
    if (left != 0) std::fputs("Illegal mode\n", stderr);
  }
};

t_singelton_guard* registry() {
  static registry_lifetime lifetime;
  return g_registry;
}

}  // namespace

t_singelton_guard* singleton_registry() { return registry(); }

int32_t register_singleton(TObject* object) {
  t_singelton_guard* guard = registry();
  return guard ? guard->register_object(object) : -1;
}

// Tests the pointer instead of calling registry(), so a release does not create a registry, and
// after program end it simply answers false.
bool release_singleton(TObject* object) { return g_registry ? g_registry->release_object(object) : false; }

void raise_illegal_request(int request) {
  throw e_support_error(format_text("Illegal request %d in AccessInstance", request));
}

t_object_tool::~t_object_tool() { singleton_destroyed(this); }

}  // namespace support
