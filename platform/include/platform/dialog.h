#pragma once
// Message boxes and dialogs for code without a window of its own. A host
// program with a user interface registers a DialogHost; the box then appears
// there, modal, and the calling thread waits for the answer. Without a host the
// text goes to standard error and the default answer comes back at once (OK;
// Cancel for a question that has it, else No), so an unattended run never blocks.
// Texts are Windows-1252.
#include <string>
#include <vector>

#include "platform/export.h"

namespace plat {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No, Retry };

// A simple form: labelled fields in rows, OK and Cancel.
struct DialogField {
  enum class Kind { Label, Edit, Combo, Check };
  std::string id;
  std::string label;
  Kind kind = Kind::Edit;
  std::vector<std::string> options;  // Combo entries
  std::string value;                 // Edit/Combo text; Check "0"/"1"
  bool enabled = true;
};

struct DialogForm {
  std::string title;
  std::vector<DialogField> fields;
  std::string ok_text = "OK";
  std::string cancel_text = "Cancel";
  DialogField* Find(const std::string& id);
};

class PLAT_API DialogHost {
 public:
  virtual ~DialogHost();
  virtual Answer ShowMessage(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) = 0;
  // True on OK, with the fields' values updated.
  virtual bool ShowForm(DialogForm& form) = 0;
};

// The host stays registered until replaced; nullptr removes it.
PLAT_API void RegisterDialogHost(DialogHost* host);
PLAT_API DialogHost* CurrentDialogHost();

PLAT_API Answer DefaultAnswer(Buttons buttons);
PLAT_API Answer MessageBox(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok,
                           Icon icon = Icon::None);
// Without a host the form stays as it was and the result is false (Cancel).
PLAT_API bool ShowForm(DialogForm& form);

}  // namespace plat
