/*
 * Implements the list items and their text form. Tstring_item reads and writes name and value, and
 * Tindex_item lets it do so before dealing with its own index. Text arrives one line at a time
 * through read_line, so fields that an entry does not mention keep their earlier values. An item
 * deleted while in a list takes itself out of it.
 */
#include "support/lists/custom_list_items.h"

#include "support/lists/custom_lists.h"
#include "support/tools/conversions.h"
#include "support/tools/param_list.h"

namespace support {

Tcustom_list_item::~Tcustom_list_item() {
  if (owner_) owner_->remove(this);
}

std::string Tcustom_list_item::join_lines() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += '=';
    text += lines_[i];
  }
  return text;
}

void Tcustom_list_item::assign(const Tcustom_list_item&) {}

void Tcustom_list_item::write_text(std::ostream&) const {}

void Tcustom_list_item::read_line(const std::string& line) { append_line(line); }

void Tstring_item::assign(const Tcustom_list_item& source) {
  // A source of another type changes nothing; the stored lines are not copied in either case.
  if (const auto* other = dynamic_cast<const Tstring_item*>(&source)) {
    name_ = other->name_;
    value_ = other->value_;
  }
}

void Tstring_item::write_text(std::ostream& out) const {
  out << "name=" << name_ << "\r\n" << "value" << "=" << value_ << "\r\n";
}

void Tstring_item::read_line(const std::string& line) {
  Tcustom_list_item::read_line(line);
  // A private splitter rather than the shared extractor, so that lists can
  // be read on several threads.
  t_param_list pairs;
  pairs.split(line, "=");
  for (int32_t i = 0; i < pairs.count(); ++i) {
    const auto* pair = pairs.param_at(i);
    if (same_text(pair->get_name(), "name")) name_ = pair->get_param_value();
    else if (same_text(pair->get_name(), "value")) value_ = pair->get_param_value();
  }
}

void Tindex_item::assign(const Tcustom_list_item& source) {
  Tstring_item::assign(source);
  // A copy does not take over the source's index; it stays at -1 until it is given one.
  index_ = -1;
}

void Tindex_item::write_text(std::ostream& out) const {
  Tstring_item::write_text(out);
  out << "index=" << index_ << "\r\n";
}

void Tindex_item::read_line(const std::string& line) {
  Tstring_item::read_line(line);
  TParam_iterator tokens(line, "=");
  while (tokens.has_more()) {
    const std::string key = tokens.next();
    // Both spellings are read, though write_text writes only "index"; a key with no token after it
    // leaves index_ as it was.
    if ((same_text(key, "index") || same_text(key, "idx")) && tokens.has_more()) {
      index_ = str_to_int(tokens.next());
      append_line(line);
    }
  }
}

TObject_item::~TObject_item() {
  if (owns_) delete object_;
}

void TObject_item::set_object(TObject* object) {
  // Setting the held object again must not free it, or an owning item would keep a dangling
  // pointer.
  if (object == object_) return;
  if (owns_) delete object_;
  object_ = object;
}

}  // namespace support
