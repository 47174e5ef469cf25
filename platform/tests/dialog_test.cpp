// Boxes and forms: through a registered host, or the unattended defaults.
#include "platform/dialog.h"

#include <gtest/gtest.h>

namespace {

// Answers with fixed values that differ from the unattended defaults: Retry, where RetryCancel
// without a host gives Cancel, and true for a form. A test can so tell that the reply came from
// the host. It also keeps what it was passed.
class FakeHost : public plat::DialogHost {
 public:
  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                           plat::Icon icon) override {
    shown = caption + "|" + text;
    last_buttons = buttons;
    last_icon = icon;
    return plat::Answer::Retry;
  }
  bool ShowForm(plat::DialogForm& form) override {
    // A form without a "com" field is left as it is and still accepted.
    if (plat::DialogField* f = form.Find("com")) f->value = "COM2";
    return true;
  }
  std::string shown;
  plat::Buttons last_buttons = plat::Buttons::Ok;
  plat::Icon last_icon = plat::Icon::None;
};

// The combo starts at COM1, so COM2 after ShowForm can only be the host's edit, and COM1 means
// that nobody touched the form.
plat::DialogForm PortForm() {
  plat::DialogForm form;
  form.title = "Network settings for RS232";
  form.fields = {{"lbl", "Interface:", plat::DialogField::Kind::Label, {}, "", true},
                 {"com", "", plat::DialogField::Kind::Combo, {"COM1", "COM2"}, "COM1", true}};
  return form;
}

TEST(Dialog, WithoutHostDefaultsAndNeverBlocks) {
  // The registration outlasts a single test, so it is cleared before the defaults are relied on.
  plat::RegisterDialogHost(nullptr);
  struct {
    plat::Buttons buttons;
    plat::Answer answer;
  } cases[] = {{plat::Buttons::Ok, plat::Answer::Ok},
               {plat::Buttons::OkCancel, plat::Answer::Cancel},
               {plat::Buttons::YesNo, plat::Answer::No},
               {plat::Buttons::YesNoCancel, plat::Answer::Cancel},
               {plat::Buttons::RetryCancel, plat::Answer::Cancel}};
  for (const auto& c : cases) {
    EXPECT_EQ(plat::DefaultAnswer(c.buttons), c.answer);
    ::testing::internal::CaptureStderr();
    // The text goes to stderr with the caption in front, and is captured anew for each case so
    // that the comparison covers exactly one box.
    EXPECT_EQ(plat::MessageBox("Login failed", "HLVCmd", c.buttons, plat::Icon::Error), c.answer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HLVCmd: Login failed\n");
  }
  plat::DialogForm form = PortForm();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(plat::ShowForm(form));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(form.Find("com")->value, "COM1");
}

TEST(Dialog, RegisteredHostShowsAndAnswers) {
  FakeHost host;
  plat::RegisterDialogHost(&host);
  EXPECT_EQ(plat::CurrentDialogHost(), &host);
  EXPECT_EQ(plat::MessageBox("Retry?", "SERLNKX", plat::Buttons::RetryCancel, plat::Icon::Question),
            plat::Answer::Retry);
  EXPECT_EQ(host.shown, "SERLNKX|Retry?");
  EXPECT_EQ(host.last_buttons, plat::Buttons::RetryCancel);
  EXPECT_EQ(host.last_icon, plat::Icon::Question);
  plat::DialogForm form = PortForm();
  EXPECT_TRUE(plat::ShowForm(form));
  EXPECT_EQ(form.Find("com")->value, "COM2");
  EXPECT_EQ(form.Find("missing"), nullptr);
  // The registration holds a bare pointer to the local host, so it is withdrawn before the host
  // goes out of scope.
  plat::RegisterDialogHost(nullptr);
  EXPECT_EQ(plat::CurrentDialogHost(), nullptr);
}

}  // namespace
