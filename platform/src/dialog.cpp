// Message boxes and forms for code without a window: through the registered
// host, or, without one, a line on standard error and the default answer.
#include "platform/dialog.h"

#include <atomic>
#include <cstdio>

namespace plat {
namespace {
std::atomic<DialogHost*> g_host{nullptr};
}  // namespace

DialogHost::~DialogHost() = default;

// Exported by hand: the struct itself carries no export mark.
__attribute__((visibility("default"))) DialogField* DialogForm::Find(const std::string& id) {
  for (DialogField& f : fields)
    if (f.id == id) return &f;
  return nullptr;
}

void RegisterDialogHost(DialogHost* host) { g_host.store(host, std::memory_order_release); }

DialogHost* CurrentDialogHost() { return g_host.load(std::memory_order_acquire); }

Answer DefaultAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::YesNo:
      return Answer::No;
    case Buttons::OkCancel:
    case Buttons::YesNoCancel:
    case Buttons::RetryCancel:
      return Answer::Cancel;
  }
  return Answer::Cancel;
}

Answer MessageBox(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) {
  if (DialogHost* host = CurrentDialogHost()) return host->ShowMessage(text, caption, buttons, icon);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return DefaultAnswer(buttons);
}

bool ShowForm(DialogForm& form) {
  if (DialogHost* host = CurrentDialogHost()) return host->ShowForm(form);
  std::fprintf(stderr, "%s: no user interface, cancelled\n", form.title.c_str());
  return false;
}

}  // namespace plat
