#pragma once
// Object guards (a list of owned objects), the singleton registry and the
// object tool.
#include <cstdint>

#include "support/lists/custom_lists.h"
#include "support/tools/singleton.h"

namespace support {

// Owns the object it holds.
class t_object_guard_item : public TObject_item {
 public:
  t_object_guard_item() : TObject_item("t_object_guard_item") { set_owns_object(true); }
};

class t_custom_object_guard : public TObject {
 public:
  // Destroys the registered objects, the last registered first.
  ~t_custom_object_guard() override;
  // Position of the new guard item, or -1 when the object is already there.
  virtual int32_t register_object(TObject* object);
  // True when it was registered; destroys the object.
  virtual bool unregister_object(TObject* object);
  // True when it was registered; the object is left alive.
  virtual bool release_object(TObject* object);
  int32_t guarded_count() { return list_.count(); }
  // Unregisters (and so destroys) every object, the last registered first.
  void destroy_all();

 protected:
  tobject_list list_;
};

class t_singelton_guard : public t_custom_object_guard {
 public:
  ~t_singelton_guard() override;
  int32_t register_object(TObject* object) override;
  bool unregister_object(TObject* object) override;
  bool release_object(TObject* object) override;
  int32_t singleton_count() const { return count_; }

 private:
  int32_t count_ = 0;
};

// The process-wide registry; none before its creation and after program end.
t_singelton_guard* singleton_registry();

class t_custom_object_tool : public TObject {
 public:
  template <class C>
  bool is_instance(const TObject* object) const {
    return dynamic_cast<const C*>(object) != nullptr;
  }
};

class t_object_tool : public t_custom_object_tool, public t_singleton<t_object_tool> {
 public:
  explicit t_object_tool(singleton_key) {}
  ~t_object_tool() override;
};

}  // namespace support
