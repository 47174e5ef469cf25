/*
 * Shows message boxes as text on a stream and turns a typed key into the button pressed.
 * ShowMessage converts caption and text from Windows-1252, looks up the buttons' keys with
 * ChoicesOf and prompts until one matches. Without a terminal, with a single button or at end of
 * input it returns plat::DefaultAnswer instead of waiting. Forms cannot be shown here, so ShowForm
 * reports them as cancelled.
 */
#include "updater/console/console_dialog_host.h"

#include <unistd.h>

#include <cctype>
#include <utility>
#include <vector>

#include "updater/text/terminal_text.h"
#include "updater/text/text_encoding.h"

namespace updater {
namespace {

// `key` must be the lower-case first letter of `word`: the prompt prints the key in brackets, then
// the word without its first letter.
struct Choice {
  char key;
  const char* word;
  plat::Answer answer;
};

std::vector<Choice> ChoicesOf(plat::Buttons buttons) {
  switch (buttons) {
    case plat::Buttons::Ok: return {{'o', "OK", plat::Answer::Ok}};
    case plat::Buttons::OkCancel: return {{'o', "OK", plat::Answer::Ok}, {'c', "Cancel", plat::Answer::Cancel}};
    case plat::Buttons::YesNo: return {{'y', "Yes", plat::Answer::Yes}, {'n', "No", plat::Answer::No}};
    case plat::Buttons::YesNoCancel:
      return {{'y', "Yes", plat::Answer::Yes}, {'n', "No", plat::Answer::No}, {'c', "Cancel", plat::Answer::Cancel}};
    case plat::Buttons::RetryCancel:
      return {{'r', "Retry", plat::Answer::Retry}, {'c', "Cancel", plat::Answer::Cancel}};
  }
  // With fewer than two choices ShowMessage asks nothing and returns the default.
  return {};
}

const char* WordOf(plat::Answer answer, const std::vector<Choice>& choices) {
  for (const Choice& c : choices) {
    if (c.answer == answer) return c.word;
  }
  return "OK";
}

}  // namespace

std::string TerminalText(const std::string& cp1252_text) {
  std::string text = text_encoding::Windows1252ToUtf8(cp1252_text);
  std::string out, line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF, LF CR, CR or LF: one line break.
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      // Only a differing second character belongs to the same break, so CR LF CR LF counts as two
      // breaks and the blank line survives.
      if ((next == '\r' || next == '\n') && next != c) ++i;
      out += text_encoding::TerminalSafe(line) + "\n  ";
      line.clear();
    } else {
      line += c;
    }
  }
  return out + text_encoding::TerminalSafe(line);
}

ConsoleDialogHost::ConsoleDialogHost(std::FILE* err, std::FILE* in, bool ask) : err_(err), in_(in), ask_(ask) {}

ConsoleDialogHost& ConsoleDialogHost::ForProcess() {
  // The terminal test runs once, at the first call.
  static ConsoleDialogHost host(stderr, stdin, ::isatty(STDIN_FILENO) == 1);
  return host;
}

plat::Answer ConsoleDialogHost::ShowMessage(const std::string& text, const std::string& caption,
                                            plat::Buttons buttons, plat::Icon icon) {
  if (before_) before_(before_context_);
  const char* kind = icon == plat::Icon::Error ? "error" : icon == plat::Icon::Warning ? "warning" : "message";
  std::fprintf(err_, "%s%s%s: %s\n", caption.empty() ? "" : text_encoding::Windows1252ToUtf8(caption).c_str(),
               caption.empty() ? "" : " ", kind, TerminalText(text).c_str());
  const std::vector<Choice> choices = ChoicesOf(buttons);
  const plat::Answer fallback = plat::DefaultAnswer(buttons);
  if (choices.size() < 2) {
    std::fflush(err_);
    return fallback;
  }
  if (!ask_) {
    std::fprintf(err_, "  (no terminal to ask: %s)\n", WordOf(fallback, choices));
    std::fflush(err_);
    return fallback;
  }
  for (;;) {
    // YesNoCancel gives "[y]es, [n]o, [c]ancel? " after the indent.
    std::string prompt = "  ";
    for (size_t i = 0; i < choices.size(); ++i) {
      prompt += std::string(i ? ", " : "") + "[" + choices[i].key + "]" + (choices[i].word + 1);
    }
    std::fprintf(err_, "%s? ", prompt.c_str());
    std::fflush(err_);
    char line[64];
    // Without this return a closed input would repeat the prompt forever.
    if (std::fgets(line, sizeof line, in_) == nullptr) {
      std::fprintf(err_, "\n  (end of input: %s)\n", WordOf(fallback, choices));
      return fallback;
    }
    // Only the first character counts, in either case: "Yes" and "y" both match, while an empty
    // line yields '\n', matches nothing and asks again. The cast matters because tolower is
    // undefined for most negative values.
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    for (const Choice& c : choices) {
      if (key == c.key) return c.answer;
    }
  }
}

bool ConsoleDialogHost::ShowForm(plat::DialogForm& form) {
  if (before_) before_(before_context_);
  std::fprintf(err_, "%s: settings dialog not available without a screen (Cancel)\n",
               text_encoding::Windows1252ToUtf8(form.title).c_str());
  std::fflush(err_);
  return false;
}

}  // namespace updater
